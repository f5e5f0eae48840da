// The shell injects one object into every page before the page's script runs; its label names the
// window that shows this copy of the page.
export interface ShellGlobal {
    readonly label: string;
}

declare global {
    interface Window {
        __SHELL__?: ShellGlobal;
    }
}

// The label of the window showing this page. A page opened outside the shell (a plain browser during
// development) has no label; it then shows the view for unknown labels.
export function currentLabel(): string {
    return window.__SHELL__?.label ?? "";
}
