import { invoke } from "./core";

// Levels on the logging facility's scale; the page writes only these two.
export const LogLevel = { Info: 3, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

// One frame of a stack trace in either engine's form:
//   WebKit: "functionName@url:line:column", or "url:line:column" for anonymous code
//   V8:     "    at functionName (url:line:column)", or "    at url:line:column"
const v8Frame = /^\s*at (?:(.+?) \()?(.+?):(\d+):(\d+)\)?$/;
const webkitFrame = /^(?:([^@]*)@)?(.+?):(\d+):(\d+)$/;

// The position of the frame `depth` steps below the top of `stack`, as "function@url:line:column"
// (or "url:line:column" for anonymous code); undefined when the stack has no such frame.
export function frameLocation(stack: string | undefined, depth: number): string | undefined {
    if (!stack) return undefined;
    const frames: string[] = [];
    for (const line of stack.split("\n")) {
        // Header lines ("Error") and native frames carry no position and are no frame here.
        const found = v8Frame.exec(line) ?? webkitFrame.exec(line.trim());
        if (!found) continue;
        const [, fn, url, row, column] = found;
        const name = fn?.trim();
        frames.push(`${name ? `${name}@` : ""}${url}:${row}:${column}`);
    }
    return frames[depth];
}

function write(level: LogLevel, message: string, location: string | undefined): void {
    const record: Record<string, unknown> = { level, message };
    if (location !== undefined) record.location = location;
    // A log record is never waited for, and a record that cannot be written changes nothing.
    invoke("plugin:log|log", record).catch(() => {});
}

// Both take the stack themselves so that the frame one below is always their caller's.
export function logInfo(message: string): void {
    write(LogLevel.Info, message, frameLocation(new Error().stack, 1));
}

export function logError(message: string): void {
    write(LogLevel.Error, message, frameLocation(new Error().stack, 1));
}
