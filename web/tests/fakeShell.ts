import type { InvokeArgs, InvokeOptions, ShellGlobal } from "../src/shell/core";

export interface RecordedCall {
    cmd: string;
    args: InvokeArgs | undefined;
    options: InvokeOptions | undefined;
}

export type Answer = (call: RecordedCall) => unknown;

export interface FakeShell extends ShellGlobal {
    calls: RecordedCall[];
    // The ids of the callbacks the page has registered and not dropped.
    callbackIds(): number[];
}

// A stand-in for the object the shell injects: it records every command and answers through
// `answer` (a thrown value becomes the rejection, as a failed command's error value would).
export function fakeShell(label: string, answer: Answer = () => null): FakeShell {
    const calls: RecordedCall[] = [];
    const callbacks = new Map<number, (data: unknown) => void>();
    let next = 1;
    const shell: FakeShell = {
        label,
        calls,
        invoke(cmd, args, options) {
            const call = { cmd, args, options };
            calls.push(call);
            try {
                return Promise.resolve(answer(call));
            } catch (error) {
                return Promise.reject(error);
            }
        },
        transformCallback(fn) {
            const id = next++;
            callbacks.set(id, fn);
            return id;
        },
        unregisterCallback(id) {
            callbacks.delete(id);
        },
        runCallback(id, data) {
            const fn = callbacks.get(id);
            if (!fn) return false;
            fn(data);
            return true;
        },
        callbackIds: () => [...callbacks.keys()],
    };
    return shell;
}

// The messages of the error records the page wrote through the shell's log.
export function loggedErrors(shell: FakeShell): string[] {
    return shell.calls
        .filter((call) => call.cmd === "plugin:log|log" && (call.args as { level: number }).level === 5)
        .map((call) => (call.args as { message: string }).message);
}
