export { default } from "./firstrun/FirstRun";
