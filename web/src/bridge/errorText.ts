// The text a view shows for a failure. The program's commands fail with plain strings, which pass
// unchanged; an Error gives its message; anything else its JSON text.
export function errorText(error: unknown): string {
    if (typeof error === "string") return error;
    if (error instanceof Error) return error.message;
    try {
        // undefined and functions have no JSON text.
        return JSON.stringify(error) ?? String(error);
    } catch {
        // Cycles and big integers cannot be written as JSON.
        return String(error);
    }
}
