// @vitest-environment node
import { describe, expect, it } from "vitest";
import { createExternalStore } from "../../src/editor/externalStore";

describe("createExternalStore", () => {
    it("merges partial states into a new state object", () => {
        const store = createExternalStore({ a: 1, b: "x" });
        const first = store.getState();
        store.setState({ a: 2 });
        expect(store.getState()).toEqual({ a: 2, b: "x" });
        expect(first).toEqual({ a: 1, b: "x" });
        store.setState((state) => ({ b: state.b + state.a }));
        expect(store.getState()).toEqual({ a: 2, b: "x2" });
    });

    it("gives the same snapshot until the next change", () => {
        const store = createExternalStore({ a: 1 });
        expect(store.getState()).toBe(store.getState());
        const before = store.getState();
        store.setState({});
        expect(store.getState()).not.toBe(before);
    });

    it("notifies the listeners subscribed when the change began", () => {
        const store = createExternalStore({ n: 0 });
        const calls: string[] = [];
        const late = () => calls.push(`late ${store.getState().n}`);
        store.subscribe(() => {
            calls.push(`first ${store.getState().n}`);
            store.subscribe(late);
        });
        const stopSecond = store.subscribe(() => calls.push(`second ${store.getState().n}`));
        store.setState({ n: 1 });
        expect(calls).toEqual(["first 1", "second 1"]);
        stopSecond();
        calls.length = 0;
        store.setState({ n: 2 });
        expect(calls).toEqual(["first 2", "late 2"]);
    });
});
