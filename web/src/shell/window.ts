import { invoke, shellGlobal } from "./core";

// The label of the window showing this page, known from the moment the script runs. A page opened
// outside the shell has no label; it then shows the view for unknown labels.
export function currentLabel(): string {
    return shellGlobal()?.label ?? "";
}

// Operations on the current window. Each names the window by its label, so the native side never
// has to guess which window a request is for.

// Inner size in logical pixels, the page's CSS pixels.
export function setWindowSize(width: number, height: number): Promise<void> {
    return invoke("plugin:window|set_size", { label: currentLabel(), value: { width, height } });
}

// Lets the window manager move the window with the pointer button that is down now.
export function startDragging(): Promise<void> {
    return invoke("plugin:window|start_dragging", { label: currentLabel() });
}

// Ends the window at once, without a close request that could be refused.
export function destroyWindow(): Promise<void> {
    return invoke("plugin:window|destroy", { label: currentLabel() });
}
