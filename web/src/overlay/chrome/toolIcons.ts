import {
    ArrowUpRight,
    Circle,
    Droplet,
    Grid3x3,
    Highlighter,
    ListOrdered,
    Minus,
    MousePointer2,
    Pencil,
    Square,
    Type,
    type LucideIcon,
} from "lucide-react";
import type { ToolId } from "../../editor/annotation";

// The icon of each tool; the tool table names them, this binds the names to lucide's components.
export const toolIcons: Readonly<Record<ToolId, LucideIcon>> = {
    select: MousePointer2,
    pen: Pencil,
    line: Minus,
    arrow: ArrowUpRight,
    rect: Square,
    ellipse: Circle,
    marker: Highlighter,
    text: Type,
    step: ListOrdered,
    blur: Droplet,
    pixelate: Grid3x3,
};
