// The page's side of the shell's script interface: current window, commands, events, window
// operations, the folder dialog and log records.
export { invoke, missingShellMessage } from "./core";
export type { HeaderValues, InvokeArgs, InvokeOptions, ShellGlobal } from "./core";
export { currentLabel, destroyWindow, setWindowSize, startDragging } from "./window";
export { emit, listen } from "./event";
export type { EventHandler, ShellEvent, UnlistenFn } from "./event";
export { pickFolder } from "./dialog";
export { LogLevel, logError, logInfo } from "./log";
