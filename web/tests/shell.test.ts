import { afterEach, describe, expect, it } from "vitest";
import { invoke } from "../src/shell/core";
import { pickFolder } from "../src/shell/dialog";
import { emit, listen, type ShellEvent } from "../src/shell/event";
import { frameLocation, logError, logInfo } from "../src/shell/log";
import { currentLabel, destroyWindow, setWindowSize, startDragging } from "../src/shell/window";
import { fakeShell, type Answer } from "./fakeShell";

function install(label: string, answer?: Answer) {
    const shell = fakeShell(label, answer);
    window.__SHELL__ = shell;
    return shell;
}

afterEach(() => {
    window.__SHELL__ = undefined;
});

describe("current window", () => {
    it("is the label the shell injected, known without waiting", () => {
        install("overlay-3");
        expect(currentLabel()).toBe("overlay-3");
    });

    it("is empty outside the shell, where commands are refused", async () => {
        expect(currentLabel()).toBe("");
        await expect(invoke("get_settings")).rejects.toThrow("The Glintra shell is not available");
    });

    const operations: [what: string, run: () => Promise<void>, cmd: string, args: unknown][] = [
        [
            "set_size",
            () => setWindowSize(412.5, 300),
            "plugin:window|set_size",
            { label: "pin-ab", value: { width: 412.5, height: 300 } },
        ],
        ["start_dragging", () => startDragging(), "plugin:window|start_dragging", { label: "pin-ab" }],
        ["destroy", () => destroyWindow(), "plugin:window|destroy", { label: "pin-ab" }],
    ];

    it.each(operations)("%s names the current window", async (_, run, cmd, args) => {
        const shell = install("pin-ab");
        await run();
        expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([[cmd, args]]);
    });

    it("passes a refused window operation on to the caller", async () => {
        install("toast-1", () => {
            throw "window `toast-1` not found";
        });
        await expect(destroyWindow()).rejects.toBe("window `toast-1` not found");
    });
});

describe("events", () => {
    it("listens to an event of any target through a registered handler", async () => {
        const shell = install("overlay-0", (call) => (call.cmd === "plugin:event|listen" ? 41 : null));
        const heard: ShellEvent<unknown>[] = [];
        const unlisten = await listen("overlay-activated", (e) => heard.push(e));

        expect(shell.calls).toHaveLength(1);
        const [call] = shell.calls;
        expect(call.cmd).toBe("plugin:event|listen");
        const handler = (call.args as { handler: number }).handler;
        expect(call.args).toStrictEqual({ event: "overlay-activated", target: { kind: "Any" }, handler });
        expect(shell.callbackIds()).toEqual([handler]);

        // The native side delivers through the handler's id.
        const delivery = { event: "overlay-activated", id: 41, payload: { label: "overlay-1" } };
        expect(shell.runCallback(handler, delivery)).toBe(true);
        expect(shell.runCallback(handler, { ...delivery, payload: "again" })).toBe(true);
        expect(heard).toEqual([delivery, { ...delivery, payload: "again" }]);

        await unlisten();
        expect(shell.calls[1].cmd).toBe("plugin:event|unlisten");
        expect(shell.calls[1].args).toStrictEqual({ event: "overlay-activated", eventId: 41 });
        expect(shell.callbackIds()).toEqual([]);
        expect(shell.runCallback(handler, delivery)).toBe(false);
        expect(heard).toHaveLength(2);

        // Stopping twice sends nothing more.
        await unlisten();
        expect(shell.calls).toHaveLength(2);
    });

    it("keeps listeners apart", async () => {
        let nextId = 1;
        const shell = install("overlay-0", (call) => (call.cmd === "plugin:event|listen" ? nextId++ : null));
        const heard: string[] = [];
        const stopA = await listen<string>("a", (e) => heard.push(`a:${e.payload}`));
        await listen<string>("b", (e) => heard.push(`b:${e.payload}`));
        const [idA, idB] = shell.calls.map((c) => (c.args as { handler: number }).handler);
        expect(idA).not.toBe(idB);

        shell.runCallback(idB, { event: "b", id: 2, payload: "1" });
        await stopA();
        expect(shell.calls[2].args).toStrictEqual({ event: "a", eventId: 1 });
        shell.runCallback(idB, { event: "b", id: 2, payload: "2" });
        expect(heard).toEqual(["b:1", "b:2"]);
    });

    it("drops the handler when the shell refuses the listener", async () => {
        const shell = install("overlay-0", () => {
            throw "plugin:event|listen not allowed";
        });
        await expect(listen("x", () => {})).rejects.toBe("plugin:event|listen not allowed");
        expect(shell.callbackIds()).toEqual([]);
    });

    it("stops hearing the event even when the unlisten request fails", async () => {
        const shell = install("overlay-0", (call) => {
            if (call.cmd === "plugin:event|unlisten") throw "window is closing";
            return 5;
        });
        const unlisten = await listen("x", () => {});
        await expect(unlisten()).resolves.toBeUndefined();
        expect(shell.callbackIds()).toEqual([]);
    });

    const emits: [payload: unknown, sent: unknown][] = [
        [{ label: "overlay-2" }, { label: "overlay-2" }],
        ["text", "text"],
        [undefined, null],
    ];

    it.each(emits)("emits %j to every listener", async (payload, sent) => {
        const shell = install("overlay-2");
        await emit("overlay-activated", payload);
        expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
            ["plugin:event|emit", { event: "overlay-activated", payload: sent }],
        ]);
    });
});

describe("folder dialog", () => {
    const answers: [answer: string | null][] = [["/home/u/Shots"], [null]];

    it.each(answers)("asks for a folder from the save folder and gives %j", async (answer) => {
        const shell = install("settings", () => answer);
        await expect(pickFolder("/home/u/Pictures/Glintra")).resolves.toBe(answer);
        expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
            ["plugin:dialog|open", { options: { directory: true, defaultPath: "/home/u/Pictures/Glintra" } }],
        ]);
    });
});

describe("log records", () => {
    // A named caller, so that the record's location can be seen to be this function's.
    function reportFromOverlay(write: (message: string) => void, message: string) {
        write(message);
    }

    const levels: [name: string, write: (message: string) => void, level: number][] = [
        ["info", logInfo, 3],
        ["error", logError, 5],
    ];

    it.each(levels)("%s records carry level, message and the caller's position", (_, write, level) => {
        const shell = install("overlay-0");
        reportFromOverlay(write, "overlay shown");
        expect(shell.calls).toHaveLength(1);
        const { cmd, args } = shell.calls[0];
        expect(cmd).toBe("plugin:log|log");
        const record = args as Record<string, unknown>;
        expect(Object.keys(record)).toEqual(["level", "message", "location"]);
        expect(record.level).toBe(level);
        expect(record.message).toBe("overlay shown");
        expect(record.location).toMatch(/^reportFromOverlay@.*shell\.test\.ts:\d+:\d+$/);
    });

    it("is not waited for, and a record that cannot be written is dropped quietly", async () => {
        const shell = install("overlay-0", () => {
            throw "log record: level must be an integer from 1 to 5";
        });
        expect(logError("frame failed")).toBeUndefined();
        // An unhandled rejection would fail this test run.
        await new Promise((resolve) => setTimeout(resolve, 0));
        expect(shell.calls).toHaveLength(1);
    });

    const stacks: [engine: string, stack: string, depth: number, location: string | undefined][] = [
        [
            "WebKit",
            "logInfo@app://localhost/assets/index-x.js:12:40\nshowOverlay@app://localhost/assets/index-x.js:88:7\n" +
                "app://localhost/assets/index-x.js:90:3\nforEach@[native code]",
            1,
            "showOverlay@app://localhost/assets/index-x.js:88:7",
        ],
        [
            "WebKit, anonymous code",
            "logInfo@app://localhost/a.js:1:2\napp://localhost/a.js:90:3",
            1,
            "app://localhost/a.js:90:3",
        ],
        [
            "V8",
            "Error\n    at logInfo (file:///w/src/log.ts:30:5)\n    at async loadFrame (file:///w/src/o.ts:7:9)",
            1,
            "async loadFrame@file:///w/src/o.ts:7:9",
        ],
        [
            "V8, anonymous code",
            "Error\n    at logInfo (http://x/a.js:1:2)\n    at http://x/a.js:5:6",
            1,
            "http://x/a.js:5:6",
        ],
        // Frames without a position are skipped, not counted.
        [
            "native frames",
            "logInfo@app://l/a.js:1:2\nmap@[native code]\ncaller@app://l/a.js:3:4",
            1,
            "caller@app://l/a.js:3:4",
        ],
        ["a stack too short", "logInfo@app://l/a.js:1:2", 1, undefined],
        ["no stack", "", 1, undefined],
    ];

    it.each(stacks)("finds the caller in a %s stack", (_, stack, depth, location) => {
        expect(frameLocation(stack, depth)).toBe(location);
    });

    it("leaves location out when the stack does not reach the caller", () => {
        const shell = install("overlay-0");
        const real = Error;
        // An engine without stacks.
        globalThis.Error = class extends real {
            constructor(message?: string) {
                super(message);
                this.stack = undefined;
            }
        } as ErrorConstructor;
        try {
            logInfo("no stack here");
        } finally {
            globalThis.Error = real;
        }
        expect(shell.calls[0].args).toStrictEqual({ level: 3, message: "no stack here" });
    });
});
