import { invoke, registerCallback, unregisterCallback } from "./core";

// What the native side hands a listener: the event name, the listener's id and the payload.
export interface ShellEvent<T> {
    event: string;
    id: number;
    payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;

// Stops listening. Calling it again does nothing.
export type UnlistenFn = () => Promise<void>;

// Listens to an event sent to any window. The handler is registered before the native side knows
// of the listener, so no delivery can find it missing.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const handlerId = registerCallback((data) => handler(data as ShellEvent<T>));
    let eventId: number;
    try {
        eventId = await invoke<number>("plugin:event|listen", {
            event,
            target: { kind: "Any" },
            handler: handlerId,
        });
    } catch (error) {
        unregisterCallback(handlerId);
        throw error;
    }
    let listening = true;
    return async () => {
        if (!listening) return;
        listening = false;
        // Dropped first: from here on the page hears nothing of this listener, even when the native
        // side never learns of the unlisten (the window is going away, say).
        unregisterCallback(handlerId);
        try {
            await invoke("plugin:event|unlisten", { event, eventId });
        } catch {
            // A delivery to the dropped handler is ignored by the shell's script side.
        }
    };
}

// Sends an event with its payload to every listener, in every window.
export function emit(event: string, payload?: unknown): Promise<void> {
    return invoke("plugin:event|emit", { event, payload: payload ?? null });
}
