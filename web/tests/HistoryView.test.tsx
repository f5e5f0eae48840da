import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { Trash } from "lucide-react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HistoryItem } from "../src/bridge/types";
import { HistoryCardButton } from "../src/history/HistoryCardButton";
import { emptyHistoryText, HistoryView, loadingText } from "../src/views/HistoryView";
import { fakeShell, type FakeShell, type RecordedCall } from "./fakeShell";

function item(n: number, width = 1920, height = 1080): HistoryItem {
    return {
        id: `0000000${n}-1c2d-4e5f-8a9b-0123456789ab`,
        path: `/home/u/Pictures/Glintra/shot ${n}.png`,
        width,
        height,
        createdAt: `2025-01-31T14:05:0${n}.120+01:00`,
    };
}

type Answers = Record<string, (call: RecordedCall) => unknown>;

interface View {
    shell: FakeShell;
    unmount: () => void;
    // Commands sent so far, in order, without their arguments.
    sent(): string[];
    calls(cmd: string): RecordedCall[];
}

// Lets answered commands reach the view. Microtasks only, so it works under fake timers as well.
async function settle() {
    for (let i = 0; i < 5; i++) {
        await act(async () => {
            await Promise.resolve();
        });
    }
}

// list_history answers with `history` as it is when asked; other commands answer null.
async function mount(history: { list: HistoryItem[] }, answers: Answers = {}, strict = false): Promise<View> {
    const shell = fakeShell("history", (call) => {
        const answer = answers[call.cmd];
        if (answer) return answer(call);
        return call.cmd === "list_history" ? [...history.list] : null;
    });
    window.__SHELL__ = shell;
    const { unmount } = render(
        strict ? (
            <StrictMode>
                <HistoryView />
            </StrictMode>
        ) : (
            <HistoryView />
        ),
    );
    await settle();
    return {
        shell,
        unmount,
        sent: () => shell.calls.map((call) => call.cmd),
        calls: (cmd) => shell.calls.filter((call) => call.cmd === cmd),
    };
}

function header(): HTMLElement {
    return document.querySelector("header")!;
}

function errorShown(): string | null {
    return header().querySelector(".text-red-500")?.textContent ?? null;
}

function statusShown(): string | null {
    return header().querySelector(".text-green-600")?.textContent ?? null;
}

function cards(): HTMLElement[] {
    return [...document.querySelectorAll<HTMLElement>("article")];
}

function cardIds(): string[] {
    return cards().map((card) => card.querySelector("img")!.getAttribute("src")!.replace("gln://localhost/hist/", ""));
}

async function press(button: HTMLElement) {
    fireEvent.click(button);
    await settle();
}

async function focusWindow() {
    window.dispatchEvent(new FocusEvent("focus"));
    await settle();
}

afterEach(() => {
    cleanup();
    vi.useRealTimers();
    window.__SHELL__ = undefined;
});

describe("loading the list", () => {
    it("shows Loading… until the first answer, then the cards newest first as listed", async () => {
        let answer!: (list: HistoryItem[]) => void;
        const pending = new Promise<HistoryItem[]>((resolve) => (answer = resolve));
        const view = await mount({ list: [] }, { list_history: () => pending });
        expect(screen.getByText(loadingText).className).toBe("text-sm opacity-60");
        expect(cards()).toEqual([]);

        await act(async () => answer([item(2, 800, 600), item(1)]));
        await settle();
        expect(screen.queryByText(loadingText)).toBeNull();
        expect(view.calls("list_history").map((call) => call.args)).toEqual([{}]);
        expect(cardIds()).toEqual([item(2).id, item(1).id]);

        const [newest] = cards();
        const img = newest.querySelector("img")!;
        expect(img.getAttribute("alt")).toBe("");
        expect(img.getAttribute("loading")).toBe("lazy");
        expect(img.className).toBe("h-full w-full object-contain");
        // The date in the web view's own formatting of that instant, then the size with U+00D7.
        expect(within(newest).getByText(new Date(item(2).createdAt).toLocaleString()).className).toBe(
            "truncate font-medium",
        );
        expect(within(newest).getByText("800 \u00d7 600").className).toBe("opacity-50");
        expect(within(cards()[1]).getByText("1920 \u00d7 1080")).toBeTruthy();
        expect(img.parentElement!.className).toBe("aspect-[4/3] w-full");
        expect(img.parentElement!.style.backgroundSize).toBe("16px 16px");
        expect(cards()[0].parentElement!.className).toBe("grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-4");
    });

    it("shows the empty text, not an empty grid, for an empty history", async () => {
        await mount({ list: [] });
        const empty = screen.getByText(emptyHistoryText);
        expect(empty.className).toBe("mt-24 text-center text-sm opacity-60");
        expect(document.querySelector(".grid")).toBeNull();
        expect(screen.queryByText(loadingText)).toBeNull();
        expect(errorShown()).toBeNull();
    });

    it("keeps Loading… with the error in the header when the first answer fails", async () => {
        const history = { list: [item(1)] };
        let failing = true;
        const view = await mount(history, {
            list_history: () => {
                if (failing) throw "History lock poisoned";
                return history.list;
            },
        });
        expect(screen.getByText(loadingText)).toBeTruthy();
        expect(errorShown()).toBe("History lock poisoned");

        // The next focus lists the items; the error stays, it is only cleared by an action.
        failing = false;
        await focusWindow();
        expect(view.calls("list_history")).toHaveLength(2);
        expect(cardIds()).toEqual([item(1).id]);
        expect(errorShown()).toBe("History lock poisoned");
    });

    it("keeps the cards it has when a reload fails", async () => {
        const history = { list: [item(2), item(1)] };
        let failing = false;
        await mount(history, {
            list_history: () => {
                if (failing) throw "History lock poisoned";
                return history.list;
            },
        });
        failing = true;
        history.list = [];
        await focusWindow();
        expect(cardIds()).toEqual([item(2).id, item(1).id]);
        expect(errorShown()).toBe("History lock poisoned");
    });

    it("reloads on every focus, showing a new capture first, and stops listening once gone", async () => {
        const history = { list: [item(1)] };
        const view = await mount(history, {}, true);
        const listed = view.calls("list_history").length;

        history.list = [item(3), item(1)];
        await focusWindow();
        expect(view.calls("list_history")).toHaveLength(listed + 1);
        expect(cardIds()).toEqual([item(3).id, item(1).id]);

        await focusWindow();
        expect(view.calls("list_history")).toHaveLength(listed + 2);

        view.unmount();
        await focusWindow();
        expect(view.calls("list_history")).toHaveLength(listed + 2);
    });
});

describe("actions", () => {
    const id = item(1).id;

    // Every control of a card or the header: what it sends, and what it looks like.
    const controls: [title: string, icon: string, cmd: string, args: object][] = [
        ["Open", "lucide-external-link", "open_history_item", { id }],
        ["Copy", "lucide-copy", "copy_history_item", { id }],
        ["Show in folder", "lucide-folder-open", "reveal_in_folder", { id }],
        ["Delete file", "lucide-trash", "delete_history_item", { id }],
    ];

    it.each(controls)("%s sends its command with the item's id", async (title, icon, cmd, args) => {
        const view = await mount({ list: [item(2), item(1)] });
        const card = cards()[1];
        const button = within(card).getByRole("button", { name: title });
        expect(button.getAttribute("title")).toBe(title);
        const svg = button.querySelector("svg")!;
        expect(svg.classList).toContain(icon);
        expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["15", "15"]);

        const before = view.shell.calls.length;
        await press(button);
        expect(view.shell.calls[before]).toMatchObject({ cmd, args });
    });

    it("puts the card's buttons in the order Open, Copy, Show in folder, Delete file", async () => {
        await mount({ list: [item(1)] });
        const names = within(cards()[0])
            .getAllByRole("button")
            .map((button) => button.getAttribute("aria-label"));
        expect(names).toEqual(controls.map(([title]) => title));
    });

    it("opens the item on a double-click of its thumbnail and does nothing on a single click", async () => {
        const view = await mount({ list: [item(2), item(1)] });
        const thumbnail = cards()[1].querySelector("img")!.parentElement!;
        expect(thumbnail.getAttribute("title")).toBe("Double-click to open");
        const before = view.sent().length;
        fireEvent.click(thumbnail);
        await settle();
        expect(view.sent()).toHaveLength(before);
        fireEvent.doubleClick(thumbnail);
        await settle();
        expect(view.shell.calls.slice(before)).toMatchObject([{ cmd: "open_history_item", args: { id } }]);
    });

    it("opens the save folder from the header button, with its folder icon before the text", async () => {
        const view = await mount({ list: [] });
        const button = within(header()).getByRole("button", { name: "Open save folder" });
        expect(button.className).toBe("btn");
        expect(button.firstElementChild!.classList).toContain("lucide-folder-open");
        const before = view.sent().length;
        await press(button);
        expect(view.shell.calls.slice(before)).toMatchObject([{ cmd: "open_save_folder", args: {} }]);
    });

    // What the history holds when the reload asks, after the first card's delete.
    const deletes: [what: string, before: number[], after: number[]][] = [
        ["the deleted item is gone", [3, 2, 1], [2, 1]],
        // Another window deleted it first: the command answers null all the same, and the reload
        // shows the current list, a capture taken meanwhile included.
        ["an item already gone shows the current list", [3, 2, 1], [4, 2, 1]],
    ];

    it.each(deletes)("reloads after a delete: %s", async (_, before, after) => {
        const history = { list: before.map((n) => item(n)) };
        const view = await mount(history, {
            delete_history_item: () => {
                history.list = after.map((n) => item(n));
                return null;
            },
        });
        const sent = view.sent().length;
        await press(within(cards()[0]).getByRole("button", { name: "Delete file" }));
        expect(view.shell.calls.slice(sent)).toMatchObject([
            { cmd: "delete_history_item", args: { id: item(3).id } },
            { cmd: "list_history" },
        ]);
        expect(cardIds()).toEqual(after.map((n) => item(n).id));
        expect(errorShown()).toBeNull();
    });

    it("shows a failed action's text and changes nothing else", async () => {
        const view = await mount(
            { list: [item(1)] },
            {
                delete_history_item: () => {
                    throw "Permission denied (os error 13)";
                },
                copy_history_item: () => {
                    throw new Error("History item not found");
                },
            },
        );
        const card = cards()[0];
        const before = view.sent().length;
        await press(within(card).getByRole("button", { name: "Delete file" }));
        expect(errorShown()).toBe("Permission denied (os error 13)");
        // No reload after a failed delete, and the card stays.
        expect(view.sent().slice(before)).toEqual(["delete_history_item"]);
        expect(cards()).toHaveLength(1);

        await press(within(card).getByRole("button", { name: "Copy" }));
        expect(errorShown()).toBe("History item not found");
        expect(statusShown()).toBeNull();
    });

    it("keeps an action's error across a successful reload and clears it with the next action", async () => {
        let failing = true;
        await mount(
            { list: [item(1)] },
            {
                reveal_in_folder: () => {
                    if (failing) throw "No such file or directory (os error 2)";
                    return null;
                },
            },
        );
        const reveal = within(cards()[0]).getByRole("button", { name: "Show in folder" });
        await press(reveal);
        expect(errorShown()).toBe("No such file or directory (os error 2)");

        await focusWindow();
        expect(errorShown()).toBe("No such file or directory (os error 2)");

        failing = false;
        await press(within(cards()[0]).getByRole("button", { name: "Open" }));
        expect(errorShown()).toBeNull();
    });

    it("clears the error as soon as the next action starts, before it answers", async () => {
        let answerOpen!: () => void;
        await mount(
            { list: [item(1)] },
            {
                copy_history_item: () => {
                    throw "Clipboard unavailable";
                },
                open_history_item: () => new Promise<null>((resolve) => (answerOpen = () => resolve(null))),
            },
        );
        await press(within(cards()[0]).getByRole("button", { name: "Copy" }));
        expect(errorShown()).toBe("Clipboard unavailable");
        await press(within(cards()[0]).getByRole("button", { name: "Open" }));
        expect(errorShown()).toBeNull();
        await act(async () => answerOpen());
    });
});

describe("on macOS", () => {
    afterEach(() => {
        vi.doUnmock("../src/bridge/platform");
        vi.resetModules();
    });

    it("names the folder button Reveal in Finder", async () => {
        vi.resetModules();
        vi.doMock("../src/bridge/platform", () => ({ isMac: true, modKeyLabel: "\u2318" }));
        const { HistoryView: MacHistoryView } = await import("../src/views/HistoryView");
        window.__SHELL__ = fakeShell("history", (call) => (call.cmd === "list_history" ? [item(1)] : null));
        render(<MacHistoryView />);
        await settle();
        const button = within(cards()[0]).getByRole("button", { name: "Reveal in Finder" });
        expect(button.getAttribute("title")).toBe("Reveal in Finder");
        expect(within(cards()[0]).queryByRole("button", { name: "Show in folder" })).toBeNull();
    });
});

describe("status text", () => {
    async function copy() {
        await press(within(cards()[0]).getByRole("button", { name: "Copy" }));
    }

    async function advance(ms: number) {
        await act(async () => {
            vi.advanceTimersByTime(ms);
        });
    }

    it("shows Copied for 1500 ms", async () => {
        vi.useFakeTimers();
        await mount({ list: [item(1)] });
        await copy();
        expect(statusShown()).toBe("Copied");
        expect(header().querySelector(".text-green-600")!.className).toBe("text-sm text-green-600");
        await advance(1499);
        expect(statusShown()).toBe("Copied");
        await advance(1);
        expect(statusShown()).toBeNull();
    });

    it("leaves a second copy 1000 ms after the first on screen for only 500 ms", async () => {
        vi.useFakeTimers();
        await mount({ list: [item(1)] });
        await copy();
        await advance(1000);
        await copy();
        expect(statusShown()).toBe("Copied");
        await advance(499);
        expect(statusShown()).toBe("Copied");
        // The first copy's timer clears the second one's text.
        await advance(1);
        expect(statusShown()).toBeNull();
        // The second timer fires later on an empty status and changes nothing.
        await advance(1000);
        expect(statusShown()).toBeNull();
    });

    it("shows no status for actions without one", async () => {
        vi.useFakeTimers();
        await mount({ list: [item(1)] });
        for (const name of ["Open", "Show in folder"]) {
            await press(within(cards()[0]).getByRole("button", { name }));
            expect(statusShown()).toBeNull();
        }
        await press(within(header()).getByRole("button", { name: "Open save folder" }));
        expect(statusShown()).toBeNull();
    });

    it("drops its pending timers when the view goes away", async () => {
        vi.useFakeTimers();
        const view = await mount({ list: [item(1)] });
        await copy();
        expect(vi.getTimerCount()).toBe(1);
        view.unmount();
        expect(vi.getTimerCount()).toBe(0);
    });
});

describe("HistoryCardButton", () => {
    const cases: [danger: boolean, hoverRed: boolean][] = [
        [false, false],
        [true, true],
    ];

    it.each(cases)("danger %s: a 15 px icon button named by its title", (danger, hoverRed) => {
        const onClick = vi.fn();
        render(<HistoryCardButton icon={Trash} title="Do it" onClick={onClick} danger={danger} />);
        const button = screen.getByRole("button", { name: "Do it" });
        expect(button.getAttribute("title")).toBe("Do it");
        const svg = button.querySelector("svg")!;
        expect(svg.classList).toContain("lucide-trash");
        expect([svg.getAttribute("width"), svg.getAttribute("aria-hidden")]).toEqual(["15", "true"]);
        const classes = button.className.split(" ");
        for (const cls of [
            "rounded-md",
            "p-1.5",
            "opacity-60",
            "hover:opacity-100",
            "hover:bg-black/5",
            "dark:hover:bg-white/10",
        ]) {
            expect(classes).toContain(cls);
        }
        expect(classes.includes("hover:text-red-500")).toBe(hoverRed);
        fireEvent.click(button);
        expect(onClick).toHaveBeenCalledTimes(1);
    });
});
