// The end of a switch that handles every member of a union: a member added later and not handled
// makes the call a type error, since the value is then not `never`.
export function unreachable(value: never): never {
    throw new Error(`unhandled case ${String(value)}`);
}
