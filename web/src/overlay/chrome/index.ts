// The chrome beside a finished selection, as the overlay view plugs it in.

import type { ChromePlugin } from "../plugins";
import { actionBarSize, layoutOverlayChrome, paletteSize } from "./layout";
import { OverlayChrome } from "./OverlayChrome";

export { layoutOverlayChrome, rectsOverlap, popoverPosition, paletteSize, actionBarSize } from "./layout";
export { OverlayChrome } from "./OverlayChrome";
export { GlassButton } from "./GlassButton";

export const chromePlugin: ChromePlugin = { OverlayChrome, layoutOverlayChrome, paletteSize, actionBarSize };
