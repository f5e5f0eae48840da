import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { tools, type Annotation } from "../../../src/editor/annotation";
import { createAnnotationStore, initialEditorState, type AnnotationStore } from "../../../src/editor/store";
import { OverlayChrome } from "../../../src/overlay/chrome";
import { strokeBarHeight } from "../../../src/overlay/chrome/ToolPalette";
import type { ChromeLayout, FinishAction } from "../../../src/overlay/plugins";

const view = { w: 1920, h: 1080 };
const rightLayout: ChromeLayout = {
    tool: { x: 1010, y: 300, side: "right" },
    action: { x: 834, y: 710, side: "below" },
    label: { x: 400, y: 272 },
};

function shape(id: string): Annotation {
    return {
        id,
        type: "rect",
        color: "#FF3B30",
        stroke: 4,
        x: 0,
        y: 0,
        rotation: 0,
        scaleX: 1,
        scaleY: 1,
        w: 10,
        h: 10,
    };
}

interface Mounted {
    store: AnnotationStore;
    onAction: ReturnType<typeof vi.fn<(action: FinishAction) => void>>;
    onClose: ReturnType<typeof vi.fn<() => void>>;
    outerPress: ReturnType<typeof vi.fn<() => void>>;
    rerender(busy: boolean): void;
}

function mount({
    busy = false,
    layout = rightLayout,
    store = createAnnotationStore(initialEditorState()),
} = {}): Mounted {
    const onAction = vi.fn<(action: FinishAction) => void>();
    const onClose = vi.fn<() => void>();
    const outerPress = vi.fn<() => void>();
    const tree = (isBusy: boolean) => (
        <div onPointerDown={outerPress}>
            <OverlayChrome
                layout={layout}
                view={view}
                busy={isBusy}
                onAction={onAction}
                onClose={onClose}
                store={store}
            />
        </div>
    );
    const { rerender } = render(tree(busy));
    return { store, onAction, onClose, outerPress, rerender: (next) => rerender(tree(next)) };
}

const palette = () => within(screen.getByTestId("tool-palette"));
const actionBar = () => within(screen.getByTestId("action-bar"));

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("panels", () => {
    it("stands each panel at its layout position as an animated glass panel", () => {
        mount();
        for (const [id, at] of [
            ["tool-palette", rightLayout.tool],
            ["action-bar", rightLayout.action],
        ] as const) {
            const panel = screen.getByTestId(id);
            expect([panel.style.left, panel.style.top]).toEqual([`${at.x}px`, `${at.y}px`]);
            expect(panel.classList).toContain("glass");
            expect(panel.classList).toContain("chrome-in");
        }
        expect(screen.queryByTestId("colour-popover")).toBeNull();
        expect(screen.queryByTestId("stroke-popover")).toBeNull();
    });

    it("keeps presses on the palette, the popover and the bar from reaching the view", () => {
        const page = mount();
        fireEvent.click(palette().getByRole("button", { name: "Colour" }));
        for (const target of [
            palette().getByRole("button", { name: "Pen (P)" }),
            screen.getByRole("button", { name: "#34C759" }),
            actionBar().getByRole("button", { name: "Save (Ctrl+S)" }),
            screen.getByTestId("action-bar"),
        ]) {
            fireEvent.pointerDown(target);
        }
        expect(page.outerPress).not.toHaveBeenCalled();
    });
});

describe("tool palette", () => {
    it("lists the eleven tools in table order with their icons, then Colour, Stroke, Undo and Redo", () => {
        mount();
        const buttons = palette().getAllByRole("button");
        expect(buttons.map((button) => button.title)).toEqual([
            ...tools.map((tool) => `${tool.label} (${tool.key})`),
            "Colour",
            "Stroke width & strength",
            "Undo (Ctrl+Z)",
            "Redo (Ctrl+⇧Z)",
        ]);
        expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual([
            ...tools.map((tool) => `${tool.label} (${tool.key})`),
            "Colour",
            "Stroke width",
            "Undo (Ctrl+Z)",
            "Redo (Ctrl+⇧Z)",
        ]);
        tools.forEach((tool, index) => {
            expect(buttons[index].querySelector("svg")!.classList).toContain(`lucide-${tool.icon}`);
        });
        expect(buttons[tools.length + 2].querySelector("svg")!.classList).toContain("lucide-undo-2");
        expect(buttons[tools.length + 3].querySelector("svg")!.classList).toContain("lucide-redo-2");
        expect(screen.getByTestId("palette-separator")).toBeTruthy();
    });

    it("switches a tool on, marks only its button, and switches it off on a second click", () => {
        const { store } = mount();
        const pen = palette().getByRole("button", { name: "Pen (P)" });
        const rect = palette().getByRole("button", { name: "Rectangle (R)" });

        fireEvent.click(pen);
        expect(store.getState().tool).toBe("pen");
        expect(pen.className).toContain("glass-selected");
        expect(rect.className).toContain("glass-btn");
        expect(rect.className).not.toContain("glass-selected");

        fireEvent.click(rect);
        expect(store.getState().tool).toBe("rect");
        expect(pen.className).not.toContain("glass-selected");

        fireEvent.click(rect);
        expect(store.getState().tool).toBeNull();
        expect(
            palette()
                .getAllByRole("button")
                .filter((button) => button.className.includes("glass-selected")),
        ).toEqual([]);
    });

    it("enables Undo and Redo only while there is something to take back or give back", () => {
        const { store } = mount();
        const undo = palette().getByRole("button", { name: "Undo (Ctrl+Z)" }) as HTMLButtonElement;
        const redo = palette().getByRole("button", { name: "Redo (Ctrl+⇧Z)" }) as HTMLButtonElement;
        expect([undo.disabled, redo.disabled]).toEqual([true, true]);
        expect(undo.className).toContain("opacity-30");

        act(() => store.add(shape("a1")));
        expect([undo.disabled, redo.disabled]).toEqual([false, true]);

        fireEvent.click(undo);
        expect(store.getState().annotations).toEqual([]);
        expect([undo.disabled, redo.disabled]).toEqual([true, false]);

        fireEvent.click(redo);
        expect(store.getState().annotations.map((annotation) => annotation.id)).toEqual(["a1"]);
        expect([undo.disabled, redo.disabled]).toEqual([false, true]);
    });

    it("shows the store's colour on the Colour button", () => {
        const { store } = mount();
        act(() => store.setColor("#0A84FF"));
        expect(screen.getByTestId("colour-disc").style.background).toBe("rgb(10, 132, 255)");
    });

    it.each([
        [1, 2],
        [2, 2],
        [4, 4],
        [5, 5],
        [8, 5],
    ])("draws a stroke of %d as a bar %d px high", (stroke, height) => {
        expect(strokeBarHeight(stroke)).toBe(height);
        const store = createAnnotationStore({ ...initialEditorState(), stroke });
        mount({ store });
        expect(screen.getByTestId("stroke-bar").style.height).toBe(`${height}px`);
    });
});

describe("popovers", () => {
    it("opens one popover at a time: a second click closes it, the other button replaces it", () => {
        mount();
        const colour = palette().getByRole("button", { name: "Colour" });
        const stroke = palette().getByRole("button", { name: "Stroke width" });

        fireEvent.click(colour);
        expect(screen.getByTestId("colour-popover")).toBeTruthy();
        fireEvent.click(colour);
        expect(screen.queryByTestId("colour-popover")).toBeNull();

        fireEvent.click(colour);
        fireEvent.click(stroke);
        expect(screen.queryByTestId("colour-popover")).toBeNull();
        expect(screen.getByTestId("stroke-popover")).toBeTruthy();
    });

    it.each([
        ["right of a palette on the right", rightLayout.tool, ["1050px", "597px"]],
        ["left of a palette on the left", { x: 1658, y: 100, side: "left" as const }, ["1450px", "397px"]],
        ["6 px from the left edge at the least", { x: 100, y: 100, side: "left" as const }, ["6px", "397px"]],
    ])("places the popover %s", (_, tool, position) => {
        mount({ layout: { ...rightLayout, tool } });
        fireEvent.click(palette().getByRole("button", { name: "Colour" }));
        const popover = screen.getByTestId("colour-popover");
        expect([popover.style.left, popover.style.top, popover.style.width]).toEqual([...position, "200px"]);
        expect(popover.classList).toContain("chrome-in");
    });

    it("sets the colour of a disc, marks it as current and closes", () => {
        const { store } = mount();
        fireEvent.click(palette().getByRole("button", { name: "Colour" }));
        const discs = screen
            .getAllByRole("button", { pressed: false })
            .filter((button) => button.title.startsWith("#"));
        expect(discs.map((disc) => disc.title)).toEqual([
            "#FF9500",
            "#FFCC00",
            "#34C759",
            "#0A84FF",
            "#7702FF",
            "#FFFFFF",
            "#000000",
        ]);
        expect(screen.getByRole("button", { name: "#FF3B30" }).getAttribute("aria-pressed")).toBe("true");

        fireEvent.click(screen.getByRole("button", { name: "#34C759" }));
        expect(store.getState().color).toBe("#34C759");
        expect(localStorage.getItem("glintra.lastColor")).toBe("#34C759");
        expect(screen.queryByTestId("colour-popover")).toBeNull();

        fireEvent.click(palette().getByRole("button", { name: "Colour" }));
        expect(screen.getByRole("button", { name: "#34C759" }).getAttribute("aria-pressed")).toBe("true");
        expect(screen.getByRole("button", { name: "#FF3B30" }).getAttribute("aria-pressed")).toBe("false");
    });

    it("upper-cases the custom colour, so a palette colour picked there marks its disc, and stays open", () => {
        const { store } = mount();
        fireEvent.click(palette().getByRole("button", { name: "Colour" }));
        const input = screen.getByLabelText("Custom colour", { selector: "input" }) as HTMLInputElement;
        expect(input.value).toBe("#ff3b30");

        fireEvent.change(input, { target: { value: "#0a84ff" } });
        expect(store.getState().color).toBe("#0A84FF");
        expect(screen.getByTestId("colour-popover")).toBeTruthy();
        expect(screen.getByRole("button", { name: "#0A84FF" }).getAttribute("aria-pressed")).toBe("true");

        fireEvent.change(input, { target: { value: "#123abc" } });
        expect(store.getState().color).toBe("#123ABC");
        expect(screen.queryAllByRole("button", { pressed: true })).toEqual([]);
    });

    it("sets the stroke from the presets and the strength from the slider, staying open", () => {
        const { store } = mount();
        fireEvent.click(palette().getByRole("button", { name: "Stroke width" }));
        const popover = within(screen.getByTestId("stroke-popover"));
        const presets = ["S", "M", "L"].map((label) => popover.getByRole("button", { name: label }));
        expect(presets.map((preset) => preset.className.includes("glass-selected"))).toEqual([false, true, false]);

        fireEvent.click(presets[2]);
        expect(store.getState().stroke).toBe(8);
        expect(presets.map((preset) => preset.className.includes("glass-selected"))).toEqual([false, false, true]);
        fireEvent.click(presets[0]);
        expect(store.getState().stroke).toBe(2);

        expect(popover.getByText("Blur / pixelate strength")).toBeTruthy();
        const slider = popover.getByRole("slider") as HTMLInputElement;
        expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["4", "32", "1", "12"]);
        fireEvent.change(slider, { target: { value: "27" } });
        expect(store.getState().strength).toBe(27);
        expect(screen.getByTestId("stroke-popover")).toBeTruthy();
    });

    it("is gone when the chrome comes back", () => {
        const store = createAnnotationStore(initialEditorState());
        mount({ store });
        fireEvent.click(palette().getByRole("button", { name: "Colour" }));
        cleanup();
        mount({ store });
        expect(screen.queryByTestId("colour-popover")).toBeNull();
    });
});

describe("action bar", () => {
    const buttons: [name: string, title: string, icon: string, action: FinishAction | "close"][] = [
        ["Copy", "Copy (Ctrl+C / Enter)", "lucide-copy", "copy"],
        ["Save (Ctrl+S)", "Save (Ctrl+S)", "lucide-download", "save"],
        ["Save as… (Ctrl+⇧S)", "Save as… (Ctrl+⇧S)", "lucide-folder-down", "save_as"],
        ["Pin to screen", "Pin to screen", "lucide-pin", "pin"],
        ["Close (Esc)", "Close (Esc)", "lucide-x", "close"],
    ];

    it("shows Copy, a separator, Save, Save as…, Pin to screen and Close in that order", () => {
        mount();
        const bar = screen.getByTestId("action-bar");
        expect(
            actionBar()
                .getAllByRole("button")
                .map((button) => button.title),
        ).toEqual(buttons.map((row) => row[1]));
        const separator = screen.getByTestId("action-separator");
        expect(bar.firstElementChild!.children[1]).toBe(separator);
        expect(actionBar().getByRole("button", { name: "Copy" }).className).toContain("glass-active");
    });

    it.each(buttons)("%s finishes with its action", (name, title, icon, action) => {
        const page = mount();
        const button = actionBar().getByRole("button", { name });
        expect(button.title).toBe(title);
        expect(button.querySelector("svg")!.classList).toContain(icon);
        fireEvent.click(button);
        if (action === "close") {
            expect(page.onClose).toHaveBeenCalledTimes(1);
            expect(page.onAction).not.toHaveBeenCalled();
        } else {
            expect(page.onAction.mock.calls).toEqual([[action]]);
            expect(page.onClose).not.toHaveBeenCalled();
        }
    });

    it("disables the finishing buttons while busy, but Close still cancels", () => {
        const page = mount({ busy: true });
        for (const [name, , , action] of buttons) {
            const button = actionBar().getByRole("button", { name }) as HTMLButtonElement;
            expect(button.disabled).toBe(action !== "close");
            fireEvent.click(button);
        }
        expect(page.onAction).not.toHaveBeenCalled();
        expect(page.onClose).toHaveBeenCalledTimes(1);
        expect(actionBar().getByRole("button", { name: "Copy" }).className).toContain("opacity-40");
        expect(actionBar().getByRole("button", { name: "Pin to screen" }).className).toContain("opacity-30");

        // The finish failed: the buttons work again.
        page.rerender(false);
        fireEvent.click(actionBar().getByRole("button", { name: "Save (Ctrl+S)" }));
        expect(page.onAction.mock.calls).toEqual([["save"]]);
    });
});
