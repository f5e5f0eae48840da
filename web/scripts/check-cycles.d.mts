// The part of check-cycles.mjs the page's tests call.
export function checkCycles(root: string, print: (line: string) => void): number;
