import type { CSSProperties, ReactNode } from "react";
import type { CssRect } from "../geometry";
import { underLayers } from "./frost";
import type { Frost } from "./useFrost";

export interface GlassBackdropProps {
    // The frosted picture, or null while it is being made.
    frost: Frost | null;
    // What lies over the picture beneath the panels: rectangles in window coordinates, in `shade`.
    shades?: readonly CssRect[];
    shade?: string;
    children: ReactNode;
}

// Hands the glass panels inside it what lies beneath them, through the properties their classes
// read. It draws no box of its own, so a change of the shades repaints only the panels.
export function GlassBackdrop({ frost, shades = [], shade = "transparent", children }: GlassBackdropProps) {
    const style = frost
        ? ({
              "--glass-under": underLayers(frost.glass, shades, shade),
              "--glass-chip-under": underLayers(frost.chip, shades, shade),
          } as CSSProperties)
        : undefined;
    return (
        <div data-testid="glass-backdrop" className="contents" style={style}>
            {children}
        </div>
    );
}
