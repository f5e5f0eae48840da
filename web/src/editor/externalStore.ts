// A minimal external store: one immutable state object replaced on every change, with listeners.
// subscribe and getState have the shapes React's useSyncExternalStore expects, so components can read
// a slice while the keyboard handler and the wheel call the store directly.

export type Listener = () => void;

export type StateUpdate<S> = Partial<S> | ((state: S) => Partial<S>);

export interface ExternalStore<S> {
    getState(): S;
    // Merges the partial state into a new state object and notifies every subscriber.
    setState(update: StateUpdate<S>): void;
    // Returns the function that unsubscribes.
    subscribe(listener: Listener): () => void;
}

export function createExternalStore<S extends object>(initial: S): ExternalStore<S> {
    let state = initial;
    const listeners = new Set<Listener>();
    return {
        getState: () => state,
        setState(update) {
            const partial = typeof update === "function" ? update(state) : update;
            state = { ...state, ...partial };
            // Notify a snapshot of the listeners: one subscribed during the round waits for the next change.
            for (const listener of [...listeners]) listener();
        },
        subscribe(listener) {
            listeners.add(listener);
            return () => {
                listeners.delete(listener);
            };
        },
    };
}
