// @vitest-environment node
import { describe, expect, it } from "vitest";
import { RegionCache, withExactRegions, type RegionBitmap } from "../../src/scene/regionCache";

const frame = {};

function cacheRecording(fail = false) {
    const made: number[] = [];
    const cache = new RegionCache({
        cache: ({ pixelRatio }) => {
            made.push(pixelRatio);
            if (fail) throw new Error("no canvas");
        },
    });
    return { cache, made };
}

const bitmap = (key: string, pixelRatio = 2, extra: Partial<RegionBitmap> = {}): RegionBitmap => ({
    key,
    source: frame,
    pixelRatio,
    exactRatio: 2,
    ...extra,
});

describe("a region's bitmap", () => {
    it("is made once before a draw, for the last of the changes wanted since the previous one", () => {
        const { cache, made } = cacheRecording();
        expect(cache.want(bitmap("a"))).toBe(true);
        cache.want(bitmap("b", 0.5));
        expect(made).toEqual([]);
        cache.refresh();
        cache.refresh();
        expect(made).toEqual([0.5]);
    });

    // Made from the inputs "a" at one bitmap pixel per CSS pixel, then wanted again:
    it.each<[string, RegionBitmap, boolean]>([
        ["the same inputs and resolution: kept", bitmap("a", 1), false],
        ["a coarser resolution: the finer bitmap serves", bitmap("a", 0.5), false],
        ["other inputs: made again", bitmap("b", 1), true],
        ["another frame: made again", bitmap("a", 1, { source: {} }), true],
        ["a finer resolution (the region came to rest): made again", bitmap("a", 2), true],
    ])("%s", (_, next, again) => {
        const { cache, made } = cacheRecording();
        cache.want(bitmap("a", 1));
        cache.refresh();
        expect(cache.want(next)).toBe(again);
        cache.refresh();
        expect(made).toEqual(again ? [1, next.pixelRatio] : [1]);
    });

    it("is made at the exact resolution for an export, which the screen then keeps", () => {
        const { cache, made } = cacheRecording();
        cache.want(bitmap("a", 0.5));
        withExactRegions(() => cache.refresh());
        cache.refresh();
        expect(made).toEqual([2]);
        expect(cache.want(bitmap("a", 0.5))).toBe(false);
    });

    it("that fails to be made is not tried again on every frame", () => {
        const { cache, made } = cacheRecording(true);
        cache.want(bitmap("a"));
        expect(() => cache.refresh()).toThrow("no canvas");
        cache.refresh();
        expect(made).toEqual([2]);
    });
});
