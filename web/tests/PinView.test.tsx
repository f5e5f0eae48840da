import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PinInfo } from "../src/bridge/types";
import { PinView } from "../src/views/PinView";
import { fakeShell, type FakeShell, type RecordedCall } from "./fakeShell";
import { stubFrameCanvas } from "./canvasStub";

const label = "pin-0123456789abcdef0123456789abcdef";
const rootClass =
    "relative h-full w-full cursor-grab overflow-hidden after:pointer-events-none after:absolute after:inset-0 after:border after:border-white/50";
const errorBarClass = "absolute inset-x-0 top-0 bg-red-600 p-1 text-xs text-white";
const menuClass = "glass absolute z-10 min-w-32 rounded-xl p-1 text-sm text-white";
const rowClass = "block w-full rounded-lg px-3 py-1.5 text-left hover:bg-white/15";

const info: PinInfo = { imageUrl: `pin/${label}`, width: 3, height: 2 };

interface Pin {
    shell: FakeShell;
    root: HTMLElement;
    fetched: string[];
    calls(cmd: string): RecordedCall[];
    sizes(): [number, number][];
}

type Answers = Record<string, (call: RecordedCall) => unknown>;

interface Setup {
    answers?: Answers;
    // The scheme's answer: a body of the right length unless told otherwise.
    body?: Uint8Array;
    status?: number;
    view?: [number, number];
    strict?: boolean;
}

async function settle() {
    for (let i = 0; i < 3; i++) {
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
    }
}

async function mount({
    answers = {},
    body,
    status = 200,
    view = [300, 200],
    strict = false,
}: Setup = {}): Promise<Pin> {
    vi.stubGlobal("innerWidth", view[0]);
    vi.stubGlobal("innerHeight", view[1]);
    const shell = fakeShell(label, (call) => {
        const answer = answers[call.cmd];
        if (answer) return answer(call);
        return call.cmd === "get_pin_info" ? info : null;
    });
    window.__SHELL__ = shell;
    const fetched: string[] = [];
    vi.stubGlobal(
        "fetch",
        vi.fn(async (url: string) => {
            fetched.push(url);
            const bytes = body ?? new Uint8Array(info.width * info.height * 4);
            return new Response(bytes as Uint8Array<ArrayBuffer>, { status });
        }),
    );
    const { container } = render(
        strict ? (
            <StrictMode>
                <PinView />
            </StrictMode>
        ) : (
            <PinView />
        ),
    );
    await settle();
    const calls = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd);
    return {
        shell,
        root: container.firstElementChild as HTMLElement,
        fetched,
        calls,
        sizes: () =>
            calls("plugin:window|set_size").map((call) => {
                const { value } = call.args as { value: { width: number; height: number } };
                return [value.width, value.height];
            }),
    };
}

function errorBar(pin: Pin): HTMLElement | null {
    return pin.root.querySelector<HTMLElement>(".bg-red-600");
}

function menu(pin: Pin): HTMLElement | null {
    return pin.root.querySelector<HTMLElement>(".glass");
}

async function openMenu(pin: Pin, x: number, y: number) {
    fireEvent.contextMenu(pin.root, { clientX: x, clientY: y, button: 2 });
    await settle();
    return menu(pin)!;
}

// A primary-button click as the browser delivers it: press, release, click.
async function click(target: Element) {
    fireEvent.mouseDown(target, { button: 0 });
    fireEvent.mouseUp(target, { button: 0 });
    fireEvent.click(target, { button: 0 });
    await settle();
}

async function wheel(pin: Pin, deltaY: number, times = 1) {
    for (let i = 0; i < times; i++) fireEvent.wheel(pin.root, { deltaY });
    await settle();
}

beforeEach(() => {
    stubFrameCanvas();
});

afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    window.__SHELL__ = undefined;
});

describe("start-up", () => {
    it("fetches the pin's pixels and stretches them over the window", async () => {
        const pin = await mount();
        expect(pin.root.className).toBe(rootClass);
        expect(pin.calls("get_pin_info").map((call) => call.args)).toEqual([{}]);
        expect(pin.fetched).toEqual([`gln://localhost/pin/${label}`]);
        const canvas = pin.root.querySelector("canvas")!;
        expect([canvas.width, canvas.height]).toEqual([3, 2]);
        expect([canvas.style.width, canvas.style.height]).toEqual(["100%", "100%"]);
        expect((canvas.parentElement as HTMLElement).className).toBe(
            "pointer-events-none absolute inset-0 h-full w-full",
        );
        expect(errorBar(pin)).toBeNull();
        expect(menu(pin)).toBeNull();
        // Nothing is sent on its own: no size, no drag, no close.
        expect(pin.shell.calls.map((call) => call.cmd)).toEqual(["get_pin_info"]);
    });

    const failures: [what: string, setup: Setup, text: string, fetches: number][] = [
        [
            "the pin is gone",
            {
                answers: {
                    get_pin_info: () => {
                        throw "Pin not found";
                    },
                },
            },
            "Pin not found",
            0,
        ],
        [
            "the lock is poisoned",
            {
                answers: {
                    get_pin_info: () => {
                        throw "Pin lock poisoned";
                    },
                },
            },
            "Pin lock poisoned",
            0,
        ],
        ["the image request fails", { status: 404 }, "Failed to load frame (404)", 1],
        ["the image has the wrong length", { body: new Uint8Array(23) }, "Frame has 23 bytes, expected 24", 1],
    ];

    it.each(failures)("shows the error bar over an empty window when %s", async (_, setup, text, fetches) => {
        const pin = await mount(setup);
        const bar = errorBar(pin)!;
        expect(bar.className).toBe(errorBarClass);
        expect(bar.textContent).toBe(text);
        expect(pin.root.querySelector("canvas")).toBeNull();
        expect(pin.fetched).toHaveLength(fetches);
    });

    it("loads once under strict mode's second mount", async () => {
        const pin = await mount({ strict: true });
        expect(pin.root.querySelectorAll("canvas")).toHaveLength(1);
        expect(errorBar(pin)).toBeNull();
    });
});

describe("zoom by wheel", () => {
    it("asks for the base size times the zoom, one step per event", async () => {
        const pin = await mount({ view: [300, 200] });
        await wheel(pin, -100);
        expect(pin.sizes()).toEqual([[330, 220]]);
        expect(pin.calls("plugin:window|set_size")[0].args).toEqual({ label, value: { width: 330, height: 220 } });
        await wheel(pin, 3);
        expect(pin.sizes().at(-1)).toEqual([300, 200]);
    });

    it("goes ten steps out to about 0.386 and then holds at 0.2", async () => {
        const pin = await mount({ view: [300, 200] });
        await wheel(pin, 120, 10);
        expect(pin.sizes()).toHaveLength(10);
        expect(pin.sizes()[9]).toEqual([
            Math.round(300 * Math.pow(1 / 1.1, 10)),
            Math.round(200 * Math.pow(1 / 1.1, 10)),
        ]);
        expect(pin.sizes()[9]).toEqual([116, 77]);
        await wheel(pin, 120, 10);
        // 1 / 1.1 to the 17th is below 0.2: from there every step asks for the same size.
        expect(pin.sizes().slice(16)).toEqual(Array(4).fill([60, 40]));
        expect(pin.sizes()[15]).not.toEqual([60, 40]);
    });

    it("holds at 4 going in, and a step without vertical movement zooms out", async () => {
        const pin = await mount({ view: [300, 200] });
        await wheel(pin, -1, 20);
        expect(pin.sizes().slice(-5)).toEqual(Array(5).fill([1200, 800]));
        await wheel(pin, 0);
        expect(pin.sizes().at(-1)).toEqual([Math.round(1200 / 1.1), Math.round(800 / 1.1)]);
    });

    it("keeps the size it started with as the base while the window changes", async () => {
        const pin = await mount({ view: [300, 200] });
        await wheel(pin, -1);
        // The window has grown meanwhile; the next step is still taken from 300 × 200.
        vi.stubGlobal("innerWidth", 330);
        vi.stubGlobal("innerHeight", 220);
        // Renders in between must not take the new size as the base either.
        await openMenu(pin, 5, 5);
        await click(pin.root);
        await wheel(pin, -1);
        expect(pin.sizes()).toEqual([
            [330, 220],
            [363, 242],
        ]);
    });

    it("keeps zooming when the window refuses a size", async () => {
        const pin = await mount({
            answers: {
                "plugin:window|set_size": () => {
                    throw "window `pin-…` not found";
                },
            },
        });
        await wheel(pin, -1, 2);
        expect(pin.sizes()).toEqual([
            [330, 220],
            [363, 242],
        ]);
        expect(errorBar(pin)).toBeNull();
    });
});

describe("pointer", () => {
    it("hands a primary-button press to the window manager once the held button moves", async () => {
        const pin = await mount();
        const canvas = pin.root.querySelector("canvas")!;
        fireEvent.mouseDown(canvas, { button: 0, clientX: 50, clientY: 50 });
        fireEvent.mouseMove(canvas, { buttons: 1, clientX: 52, clientY: 51 });
        expect(pin.calls("plugin:window|start_dragging")).toEqual([]);
        fireEvent.mouseMove(canvas, { buttons: 1, clientX: 53, clientY: 50 });
        expect(pin.calls("plugin:window|start_dragging").map((call) => call.args)).toEqual([{ label }]);
        // One press, one drag.
        fireEvent.mouseMove(canvas, { buttons: 1, clientX: 90, clientY: 90 });
        expect(pin.calls("plugin:window|start_dragging")).toHaveLength(1);
    });

    it("drags for a first move that lands outside the view, where it targets no element of the page", async () => {
        const pin = await mount({ view: [300, 200] });
        fireEvent.mouseDown(pin.root.querySelector("canvas")!, { button: 0, clientX: 150, clientY: 100 });
        fireEvent.mouseMove(document, { buttons: 1, clientX: 450, clientY: 280 });
        expect(pin.calls("plugin:window|start_dragging").map((call) => call.args)).toEqual([{ label }]);
    });

    it("logs a drag the shell refuses, so a pin that will not move says why", async () => {
        const pin = await mount({
            answers: {
                "plugin:window|start_dragging": () => {
                    throw "window `pin-…` has no pointer press to drag from";
                },
            },
        });
        const canvas = pin.root.querySelector("canvas")!;
        fireEvent.mouseDown(canvas, { button: 0, clientX: 50, clientY: 50 });
        fireEvent.mouseMove(canvas, { buttons: 1, clientX: 60, clientY: 60 });
        await settle();
        const logged = pin.calls("plugin:log|log").map((call) => call.args as { message: string });
        expect(logged.map((record) => record.message)).toContain(
            "pin drag refused: window `pin-…` has no pointer press to drag from",
        );
        expect(errorBar(pin)).toBeNull();
    });

    type Gesture = (root: HTMLElement) => void;
    const noDrags: [what: string, gesture: Gesture][] = [
        ["a secondary-button press", (root) => fireEvent.mouseDown(root, { button: 2, clientX: 10, clientY: 10 })],
        ["a middle-button press", (root) => fireEvent.mouseDown(root, { button: 1, clientX: 10, clientY: 10 })],
        [
            "a released press",
            (root) => {
                fireEvent.mouseDown(root, { button: 0, clientX: 10, clientY: 10 });
                fireEvent.mouseUp(root, { button: 0, clientX: 10, clientY: 10 });
            },
        ],
        [
            "a press whose button went up outside the view",
            (root) => fireEvent.mouseDown(root, { button: 0, clientX: 10, clientY: 10 }),
        ],
    ];

    it.each(noDrags)("starts no drag for %s and a move", async (what, gesture) => {
        const pin = await mount();
        gesture(pin.root);
        const buttons = what.includes("outside") ? 0 : 1;
        fireEvent.mouseMove(pin.root, { buttons, clientX: 60, clientY: 60 });
        fireEvent.mouseMove(pin.root, { buttons: 1, clientX: 90, clientY: 90 });
        expect(pin.calls("plugin:window|start_dragging")).toEqual([]);
    });

    it("leaves a click and a double-click to the page", async () => {
        const pin = await mount();
        await click(pin.root);
        await click(pin.root);
        fireEvent.doubleClick(pin.root);
        await settle();
        expect(pin.calls("plugin:window|start_dragging")).toEqual([]);
        expect(pin.calls("close_pin")).toHaveLength(1);
    });

    it("opens the menu at the pointer with its rows in order", async () => {
        const pin = await mount({ view: [800, 600] });
        const event = fireEvent.contextMenu(pin.root, { clientX: 50, clientY: 60, button: 2 });
        // false: the web view's own menu was suppressed.
        expect(event).toBe(false);
        await settle();
        const opened = menu(pin)!;
        expect(opened.className).toBe(menuClass);
        expect([opened.style.left, opened.style.top]).toEqual(["50px", "60px"]);

        const children = [...opened.children] as HTMLElement[];
        expect(children.map((child) => child.textContent)).toEqual(["Copy", "Save", "Save as…", "", "Close"]);
        expect(children[3].tagName).toBe("DIV");
        expect(children[3].className).toBe("my-1 h-px bg-white/10");
        for (const row of [0, 1, 2, 4]) {
            expect(children[row].tagName).toBe("BUTTON");
            expect(children[row].className).toBe(rowClass);
        }
    });

    it("places the menu of a small pin partly outside the window", async () => {
        const pin = await mount({ view: [120, 80] });
        const opened = await openMenu(pin, 10, 10);
        expect([opened.style.left, opened.style.top]).toEqual(["-16px", "-60px"]);
    });

    it("with the menu open, a press does not drag and the click closes the menu", async () => {
        const pin = await mount();
        await openMenu(pin, 20, 20);
        const canvas = pin.root.querySelector("canvas")!;
        fireEvent.mouseDown(canvas, { button: 0, clientX: 40, clientY: 40 });
        fireEvent.mouseMove(canvas, { buttons: 1, clientX: 60, clientY: 60 });
        fireEvent.mouseUp(canvas, { button: 0, clientX: 60, clientY: 60 });
        fireEvent.click(canvas, { button: 0 });
        await settle();
        expect(pin.calls("plugin:window|start_dragging")).toEqual([]);
        expect(menu(pin)).toBeNull();
        // Closed, the next press drags again.
        fireEvent.mouseDown(pin.root, { button: 0, clientX: 40, clientY: 40 });
        fireEvent.mouseMove(pin.root, { buttons: 1, clientX: 60, clientY: 60 });
        expect(pin.calls("plugin:window|start_dragging")).toHaveLength(1);
    });

    it("a second right-click moves the open menu", async () => {
        const pin = await mount({ view: [800, 600] });
        await openMenu(pin, 20, 30);
        const moved = await openMenu(pin, 100, 110);
        expect([moved.style.left, moved.style.top]).toEqual(["100px", "110px"]);
        expect(pin.root.querySelectorAll(".glass")).toHaveLength(1);
    });
});

describe("pin actions", () => {
    it.each([
        ["Copy", "copy"],
        ["Save", "save"],
        ["Save as…", "save_as"],
    ])("%s sends pin_action %j, closes the menu and starts no drag", async (row, action) => {
        const pin = await mount();
        await openMenu(pin, 20, 20);
        const button = screen.getByText(row);
        fireEvent.mouseDown(button, { button: 0, clientX: 30, clientY: 30 });
        fireEvent.mouseMove(button, { buttons: 1, clientX: 34, clientY: 34 });
        fireEvent.mouseUp(button, { button: 0, clientX: 34, clientY: 34 });
        fireEvent.click(button, { button: 0 });
        await settle();
        expect(pin.calls("pin_action").map((call) => call.args)).toEqual([{ action }]);
        expect(menu(pin)).toBeNull();
        expect(pin.calls("plugin:window|start_dragging")).toEqual([]);
        expect(pin.calls("close_pin")).toEqual([]);
        expect(errorBar(pin)).toBeNull();
    });

    it("shows a failed action over the image and keeps it after a later success", async () => {
        let answer: () => unknown = () => {
            throw "Clipboard error: no display";
        };
        const pin = await mount({ answers: { pin_action: () => answer() } });
        await openMenu(pin, 20, 20);
        await click(screen.getByText("Copy"));
        expect(errorBar(pin)!.textContent).toBe("Clipboard error: no display");
        expect(pin.root.querySelector("canvas")).not.toBeNull();

        answer = () => null;
        await openMenu(pin, 20, 20);
        await click(screen.getByText("Save"));
        expect(pin.calls("pin_action")).toHaveLength(2);
        expect(errorBar(pin)!.textContent).toBe("Clipboard error: no display");
    });
});

describe("closing", () => {
    type Close = (pin: Pin) => Promise<void>;
    const paths: [what: string, close: Close][] = [
        [
            "double-click",
            async (pin) => {
                fireEvent.doubleClick(pin.root.querySelector("canvas") ?? pin.root);
                await settle();
            },
        ],
        [
            "Escape",
            async () => {
                fireEvent.keyDown(window, { key: "Escape" });
                await settle();
            },
        ],
        [
            "Escape with the menu open",
            async (pin) => {
                await openMenu(pin, 20, 20);
                fireEvent.keyDown(window, { key: "Escape" });
                await settle();
            },
        ],
        [
            "the menu's Close",
            async (pin) => {
                await openMenu(pin, 20, 20);
                await click(screen.getByText("Close"));
                expect(menu(pin)).toBeNull();
            },
        ],
    ];

    const images: [what: string, setup: Setup][] = [
        ["with its image", {}],
        [
            "without an image",
            {
                answers: {
                    get_pin_info: () => {
                        throw "Pin not found";
                    },
                },
            },
        ],
    ];

    for (const [image, setup] of images) {
        it.each(paths)(`%s sends close_pin once, ${image}`, async (_, close) => {
            const pin = await mount(setup);
            await close(pin);
            expect(pin.calls("close_pin").map((call) => call.args)).toEqual([{}]);
            expect(pin.calls("pin_action")).toEqual([]);
        });
    }

    it("other keys close nothing", async () => {
        const pin = await mount();
        for (const key of ["Enter", "q", "Esc", "escape", " "]) fireEvent.keyDown(window, { key });
        await settle();
        expect(pin.calls("close_pin")).toEqual([]);
    });

    it("shows nothing when close_pin fails", async () => {
        const pin = await mount({
            answers: {
                close_pin: () => {
                    throw "window `pin-…` not found";
                },
            },
        });
        fireEvent.keyDown(window, { key: "Escape" });
        await settle();
        expect(pin.calls("close_pin")).toHaveLength(1);
        expect(errorBar(pin)).toBeNull();
    });

    it("stops listening for Escape when the view goes", async () => {
        const pin = await mount();
        cleanup();
        fireEvent.keyDown(window, { key: "Escape" });
        await settle();
        expect(pin.calls("close_pin")).toEqual([]);
    });
});
