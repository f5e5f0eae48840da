// The shell injects window.__SHELL__ into every page before the page's own script runs. Everything
// the page asks of the native side goes through it; this module is the one place that touches it.

export type HeaderValues = Record<string, string>;

export interface InvokeOptions {
    // Extra request headers; used by the one raw request, whose arguments travel in a header.
    headers?: HeaderValues;
}

// A JSON object of named arguments, or raw bytes sent as the request body.
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer | number[];

export interface ShellGlobal {
    readonly label: string;
    invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
    transformCallback(fn: (data: unknown) => void, once?: boolean): number;
    unregisterCallback(id: number): void;
    runCallback(id: number, data: unknown): boolean;
}

declare global {
    interface Window {
        __SHELL__?: ShellGlobal;
    }
}

export const missingShellMessage = "The Glintra shell is not available";

// Undefined when the page runs outside the shell (a plain browser during development).
export function shellGlobal(): ShellGlobal | undefined {
    return window.__SHELL__;
}

function requireShell(): ShellGlobal {
    const shell = shellGlobal();
    if (!shell) throw new Error(missingShellMessage);
    return shell;
}

// Sends a command. The promise resolves with the JSON answer and rejects with the command's error
// value: for the program's own commands a plain string, which errorText shows unchanged.
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
    let shell: ShellGlobal;
    try {
        shell = requireShell();
    } catch (error) {
        return Promise.reject(error);
    }
    return shell.invoke(cmd, args, options) as Promise<T>;
}

// Registers a function that the native side may call by id (event delivery); gives its id.
export function registerCallback(fn: (data: unknown) => void): number {
    return requireShell().transformCallback(fn, false);
}

export function unregisterCallback(id: number): void {
    shellGlobal()?.unregisterCallback(id);
}
