import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createWheelHintStore, type WheelHint } from "../../src/wheel/hintStore";
import { WheelHintBubble } from "../../src/wheel/WheelHintBubble";
import { WheelHintLayer } from "../../src/wheel/WheelHintLayer";
import { WheelHintPreview } from "../../src/wheel/WheelHintPreview";

const SHADOW = "drop-shadow(0 1px 2px rgba(0,0,0,0.45))";

function hint(fields: Partial<WheelHint> = {}): WheelHint {
    return {
        x: 300,
        y: 200,
        kind: "rect",
        stroke: 4,
        strength: 12,
        fontSize: 22,
        color: "#FF3B30",
        label: "7 px",
        ...fields,
    };
}

function preview(fields: Partial<WheelHint>): HTMLElement | null {
    const { container } = render(<WheelHintPreview hint={hint(fields)} />);
    return container.firstElementChild as HTMLElement | null;
}

const size = (svg: Element | null) => [Number(svg?.getAttribute("width")), Number(svg?.getAttribute("height"))];
const num = (element: Element | null, name: string) => Number(element?.getAttribute(name));

afterEach(cleanup);

describe("WheelHintPreview", () => {
    // Sizes grow with the stroke once it passes the minimum drawing size.
    it.each<[string, Partial<WheelHint>, [number, number], string, string, number]>([
        ["a thin pen", { kind: "pen", stroke: 4 }, [64, 28], "path", "stroke-width", 4],
        ["a thick pen", { kind: "pen", stroke: 30 }, [96, 60], "path", "stroke-width", 30],
        ["a marker, four times the stroke", { kind: "marker", stroke: 10 }, [128, 76], "path", "stroke-width", 40],
        ["a thin line", { kind: "line", stroke: 4 }, [64, 14], "line", "stroke-width", 4],
        ["a thick line", { kind: "line", stroke: 40 }, [140, 50], "line", "stroke-width", 40],
        ["an arrow", { kind: "arrow", stroke: 4 }, [72, 26], "polygon", "stroke-width", 4],
        ["a thick arrow", { kind: "arrow", stroke: 20 }, [149.6, 66], "line", "stroke-width", 20],
        ["a thin rectangle", { kind: "rect", stroke: 4 }, [44, 32], "rect", "width", 40],
        ["a thick rectangle", { kind: "rect", stroke: 20 }, [84, 68], "rect", "height", 48],
        ["an ellipse", { kind: "ellipse", stroke: 20 }, [84, 68], "ellipse", "rx", 32],
        ["a step marker of radius 10 + 1.5 × stroke", { kind: "step", stroke: 4 }, [36, 36], "circle", "r", 16],
    ])("draws %s", (_, fields, [width, height], part, attribute, value) => {
        const svg = preview({ color: "#0A84FF", ...fields });
        expect(svg?.tagName.toLowerCase()).toBe("svg");
        expect(size(svg)[0]).toBeCloseTo(width, 9);
        expect(size(svg)[1]).toBeCloseTo(height, 9);
        expect(num(svg!.querySelector(part), attribute)).toBeCloseTo(value, 9);
        expect(svg!.style.filter).toBe(SHADOW);
        const drawn = svg!.querySelector(part)!;
        expect(drawn.getAttribute("stroke") ?? drawn.getAttribute("fill")).toBe(part === "circle" ? "#fff" : "#0A84FF");
    });

    it("draws the marker translucent and the pen opaque", () => {
        expect(preview({ kind: "marker" })!.querySelector("path")!.getAttribute("opacity")).toBe("0.4");
        cleanup();
        expect(preview({ kind: "pen" })!.querySelector("path")!.getAttribute("opacity")).toBe("1");
    });

    it("puts the arrow's head at the right end, a wide triangle", () => {
        // k = 4: a = 16, W = 72, H = 26.
        const svg = preview({ kind: "arrow", stroke: 4 })!;
        expect(svg.querySelector("polygon")!.getAttribute("points")).toBe("70,13 54,5 54,21");
        expect([num(svg.querySelector("line"), "x1"), num(svg.querySelector("line"), "x2")]).toEqual([4, 54]);
    });

    it.each<[string, string]>([
        ["#FFFFFF", "black"],
        ["#FFCC00", "black"],
        ["#ffcc00", "white"],
        ["#FF3B30", "white"],
    ])("numbers a step marker in %s with a %s digit", (color, digit) => {
        const text = preview({ kind: "step", color, stroke: 4 })!.querySelector("text")!;
        expect(text.textContent).toBe("1");
        expect(text.getAttribute("fill")).toBe(digit);
        expect(num(text, "font-size")).toBeCloseTo(17.6, 9);
        expect([num(text, "x"), num(text, "y")]).toEqual([18, 18]);
    });

    it("writes Aa at the hint's text size", () => {
        const text = preview({ kind: "text", fontSize: 31, color: "#34C759" })!;
        expect(text.textContent).toBe("Aa");
        expect(text.style.fontSize).toBe("31px");
        expect(text.style.color).toBe("rgb(52, 199, 89)");
        expect(text.style.filter).toBe(SHADOW);
    });

    it.each<[number, string]>([
        [12, "blur(6px)"],
        [2, "blur(1px)"],
        [40, "blur(12px)"],
    ])("blurs a striped swatch for strength %s by %s", (strength, filter) => {
        const swatch = preview({ kind: "blur", strength })!;
        expect([swatch.style.width, swatch.style.height, swatch.style.overflow]).toEqual(["80px", "40px", "hidden"]);
        const layer = swatch.firstElementChild as HTMLElement;
        expect(layer.style.filter).toBe(filter);
        expect(layer.style.inset).toBe("-16px");
        expect(swatch.style.filter).toBe("");
    });

    it("pixelates a checkerboard in squares of the strength", () => {
        const layer = preview({ kind: "pixelate", strength: 9 })!.firstElementChild as HTMLElement;
        expect(layer.style.backgroundSize).toBe("18px 18px");
        expect(layer.style.filter).toBe("");
    });

    it("takes a shape's type only: the select tool makes no shape", () => {
        // @ts-expect-error a hint is of a shape's type, every one of which has its picture
        expect(() => preview({ kind: "select" })).toThrow();
    });
});

describe("WheelHintBubble", () => {
    it("centres the preview and the label on the pointer and lets the pointer through", () => {
        render(<WheelHintBubble hint={hint({ x: 321, y: 123, label: "116 × 58" })} />);
        const bubble = screen.getByTestId("wheel-hint");
        expect([bubble.style.left, bubble.style.top]).toEqual(["321px", "123px"]);
        // A box of no size there, whose content overflows it evenly around its centre.
        expect(bubble.className.split(" ")).toEqual(
            expect.arrayContaining(["h-0", "w-0", "flex", "items-center", "justify-center"]),
        );
        expect(bubble.className).toContain("pointer-events-none");
        const [tile, chip] = Array.from(bubble.children) as HTMLElement[];
        expect(tile.className).toMatch(/\bglass\b/);
        expect(tile.querySelector("svg")).not.toBeNull();
        expect(chip.className).toMatch(/\bglass-chip\b/);
        expect(chip.textContent).toBe("116 × 58");
    });
});

describe("WheelHintLayer", () => {
    it("shows the store's hint and nothing without one", () => {
        const store = createWheelHintStore();
        render(<WheelHintLayer store={store} />);
        expect(screen.queryByTestId("wheel-hint")).toBeNull();
        act(() => store.setState({ hint: hint({ kind: "blur", label: "Strength 15" }) }));
        expect(screen.getByTestId("wheel-hint-label").textContent).toBe("Strength 15");
        act(() => store.setState({ hint: null }));
        expect(screen.queryByTestId("wheel-hint")).toBeNull();
    });
});
