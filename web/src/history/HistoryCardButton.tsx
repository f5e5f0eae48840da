import type { LucideIcon } from "lucide-react";

export interface HistoryCardButtonProps {
    icon: LucideIcon;
    // Both the tooltip and the accessible name: the button shows no text of its own.
    title: string;
    onClick: () => void;
    // Marks a destructive action: its icon turns red under the pointer.
    danger?: boolean;
}

const baseClass = "rounded-md p-1.5 opacity-60 hover:bg-black/5 hover:opacity-100 dark:hover:bg-white/10";

export function HistoryCardButton({ icon: Icon, title, onClick, danger = false }: HistoryCardButtonProps) {
    return (
        <button
            type="button"
            title={title}
            aria-label={title}
            onClick={onClick}
            className={danger ? `${baseClass} hover:text-red-500` : baseClass}
        >
            <Icon size={15} aria-hidden="true" />
        </button>
    );
}
