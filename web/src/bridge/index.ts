// The page's bridge to the program: its commands, its URI scheme and the helpers every view shares.
export { backend, finishArgsHeader } from "./backend";
export type { Backend } from "./backend";
export { schemeUrl, loadRawImage } from "./scheme";
export { errorText } from "./errorText";
export { CanvasHost, defaultCanvasHostClass } from "./CanvasHost";
export type { CanvasHostProps } from "./CanvasHost";
export { isMac, modKeyLabel } from "./platform";
export type * from "./types";
