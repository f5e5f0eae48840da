import { invoke } from "./core";

// Asks the user for a folder, starting in defaultPath; null when the dialog was cancelled.
export function pickFolder(defaultPath: string): Promise<string | null> {
    return invoke<string | null>("plugin:dialog|open", { options: { directory: true, defaultPath } });
}
