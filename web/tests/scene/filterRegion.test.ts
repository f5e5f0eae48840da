// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Annotation } from "../../src/editor/annotation";
import { coarsePixelRatio, filterRegionLayout, regionCacheKey } from "../../src/scene/filterRegion";
import { shape } from "../editor/shapes";

const region = (type: "blur" | "pixelate", extra: Partial<Annotation>) => shape("f", type, extra);

describe("a filter region's box", () => {
    it.each<[string, Partial<Annotation>, [number, number, number, number]]>([
        ["as drawn", { x: 10, y: 20, w: 30, h: 40 }, [10, 20, 30, 40]],
        ["turned inside out: the corner moves to the other side", { x: 50, y: 60, w: -30, h: -40 }, [20, 20, 30, 40]],
        ["no thinner than a pixel", { x: 5, y: 5, w: 0, h: 0.25 }, [5, 5, 1, 1]],
        ["without a size at all", { x: 5, y: 5 }, [5, 5, 1, 1]],
    ])("%s", (_, extra, box) => {
        const layout = filterRegionLayout(region("pixelate", extra), { x: 0, y: 0 }, 1);
        expect([layout.left, layout.top, layout.width, layout.height]).toEqual(box);
    });
});

describe("the frame a region shows", () => {
    it("blur: the box plus a margin of twice the strength, cropped at the frame's scale", () => {
        const layout = filterRegionLayout(
            region("blur", { x: 10, y: 20, w: 30, h: 40, strength: 8 }),
            { x: 100, y: 50 },
            2,
        );
        expect(layout.margin).toBe(16);
        expect(layout.image).toEqual({ x: -16, y: -16, width: 62, height: 72 });
        // (100 + 10 - 16) × 2, (50 + 20 - 16) × 2
        expect(layout.crop).toEqual({ x: 188, y: 108, width: 124, height: 144 });
        expect(layout.blurRadius).toBe(8);
    });

    it("pixelate: the box alone, with a block size the cache's ratio multiplies once more", () => {
        const layout = filterRegionLayout(
            region("pixelate", { x: 10, y: 20, w: 30, h: 40, strength: 12 }),
            { x: 1.5, y: 0 },
            2,
        );
        expect(layout.margin).toBe(0);
        expect(layout.image).toEqual({ x: 0, y: 0, width: 30, height: 40 });
        expect(layout.crop).toEqual({ x: 23, y: 40, width: 60, height: 80 });
        expect(layout.pixelSize).toBe(24);
    });

    it("takes the strength of 12 when the shape has none", () => {
        const layout = filterRegionLayout(region("blur", { w: 10, h: 10 }), { x: 0, y: 0 }, 1);
        expect([layout.strength, layout.margin, layout.blurRadius]).toEqual([12, 24, 12]);
    });

    it.each([
        [12, 1, 12],
        [12, 2, 24],
        // 7.5 rounds up
        [5, 1.5, 8],
        [4, 0.25, 2],
        [1, 1, 2],
    ])("pixelate of strength %d at scale %d: blocks of %d", (strength, scale, pixelSize) => {
        expect(
            filterRegionLayout(region("pixelate", { w: 10, h: 10, strength }), { x: 0, y: 0 }, scale).pixelSize,
        ).toBe(pixelSize);
    });

    it("a turned region takes the frame under its whole turned outline", () => {
        const layout = filterRegionLayout(
            region("pixelate", { x: 100, y: 100, w: 40, h: 20, rotation: 90 }),
            { x: 0, y: 0 },
            1,
        );
        // Turned a quarter about its corner, the box covers x from -20 to 0 and y from 0 to 40.
        expect(layout.image.x).toBeCloseTo(-20);
        expect(layout.image.y).toBeCloseTo(0);
        expect(layout.image.width).toBeCloseTo(20);
        expect(layout.image.height).toBeCloseTo(40);
        expect(layout.crop.x).toBeCloseTo(80);
        // The clip keeps the unturned box, in the region's own turned coordinates.
        expect([layout.width, layout.height]).toEqual([40, 20]);
    });
});

describe("the region's cached bitmap", () => {
    const blur = region("blur", { x: 10, y: 20, w: 30, h: 40, strength: 8 });
    const key = (annotation: Annotation, selection = { x: 100, y: 50 }, scale = 1) =>
        regionCacheKey(filterRegionLayout(annotation, selection, scale), scale);

    it.each<[string, Annotation, { x: number; y: number }, number]>([
        ["the box moves", { ...blur, x: 11 }, { x: 100, y: 50 }, 1],
        ["the box grows", { ...blur, h: 41 }, { x: 100, y: 50 }, 1],
        ["the strength changes", { ...blur, strength: 9 }, { x: 100, y: 50 }, 1],
        ["the selection moves", blur, { x: 100, y: 51 }, 1],
        ["the scale changes", blur, { x: 100, y: 50 }, 2],
        ["the box turns", { ...blur, rotation: 10 }, { x: 100, y: 50 }, 1],
    ])("is made again when %s", (_, changed, selection, scale) => {
        expect(key(changed, selection, scale)).not.toBe(key(blur));
    });

    it("is kept when only the colour, the stroke or the id change", () => {
        expect(key({ ...blur, id: "other", color: "#000000", stroke: 8 })).toBe(key(blur));
    });
});

describe("the bitmap of a region that moves", () => {
    const ratio = (type: "blur" | "pixelate", strength: number, scale: number) =>
        coarsePixelRatio(filterRegionLayout(region(type, { w: 800, h: 500, strength }), { x: 0, y: 0 }, scale), scale);

    it.each([
        // four bitmap pixels to the radius
        ["blur of 12 at scale 1: a third of the frame's resolution", "blur", 12, 1, 1 / 3],
        ["blur of 12 at scale 2: a quarter at most", "blur", 12, 2, 0.5],
        ["blur of 48: a quarter at most", "blur", 48, 1, 0.25],
        ["blur of 2: already small, at full resolution", "blur", 2, 1, 1],
        ["pixelate keeps sharp blocks at full resolution", "pixelate", 12, 2, 2],
    ] as const)("%s", (_, type, strength, scale, expected) => {
        expect(ratio(type, strength, scale)).toBeCloseTo(expected);
    });
});
