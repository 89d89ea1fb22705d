// The History window's view lives in ./history.
export { default } from "./history/HistoryView";
