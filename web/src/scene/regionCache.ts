// When a filter region's bitmap is made again. Making it (rasterising the frame's crop and running
// the filter over it) is the costliest thing the scene does, so it is never done while rendering:
// a render only records which bitmap it wants, and the bitmap is made right before the layer
// draws. However many pointer moves arrive between two frames, the filter then runs at most once a
// drawn frame, and not at all when the region's inputs did not change.

export interface RegionBitmap {
    // Every input of the filtered pixels but the resolution (see regionCacheKey).
    key: string;
    // The image the region crops (the frozen frame).
    source: unknown;
    // Bitmap pixels per CSS pixel on screen: coarser than the exact one while the region moves.
    pixelRatio: number;
    // The resolution of the finished picture, which an export always gets.
    exactRatio: number;
}

// The part of a Konva node that makes its cached bitmap.
export interface Cacheable {
    cache(config: { pixelRatio: number }): unknown;
}

let exporting = 0;

// Runs a render of the scene into an image: every region drawn in it is made at its exact
// resolution, even one that moves on screen.
export function withExactRegions<T>(render: () => T): T {
    exporting += 1;
    try {
        return render();
    } finally {
        exporting -= 1;
    }
}

interface Made {
    key: string;
    source: unknown;
    pixelRatio: number;
}

export class RegionCache {
    private wanted: RegionBitmap | null = null;
    private made: Made | null = null;

    constructor(private readonly node: Cacheable) {}

    // Records the bitmap the region should show; true when it is not made yet, so the layer needs
    // a draw to make it.
    want(bitmap: RegionBitmap): boolean {
        this.wanted = bitmap;
        return !this.satisfies(bitmap.pixelRatio);
    }

    // Called right before the layer draws, on screen or into an export.
    refresh(): void {
        const wanted = this.wanted;
        if (!wanted) return;
        const pixelRatio = exporting > 0 ? wanted.exactRatio : wanted.pixelRatio;
        if (this.satisfies(pixelRatio)) return;
        // Recorded first: a cache that throws is not tried again on every frame.
        this.made = { key: wanted.key, source: wanted.source, pixelRatio };
        this.node.cache({ pixelRatio });
    }

    // A bitmap of the wanted inputs at this resolution or a finer one (left by an export) is made.
    private satisfies(pixelRatio: number): boolean {
        const { wanted, made } = this;
        return (
            wanted !== null &&
            made !== null &&
            made.key === wanted.key &&
            made.source === wanted.source &&
            made.pixelRatio >= pixelRatio
        );
    }
}
