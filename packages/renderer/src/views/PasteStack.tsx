export { default } from "./stack/PasteStack";
