import { Copy, ExternalLink, FolderOpen, Trash } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import { errorText } from "../bridge/errorText";
import { isMac } from "../bridge/platform";
import { schemeUrl } from "../bridge/scheme";
import type { HistoryItem } from "../bridge/types";
import { HistoryCardButton } from "../history/HistoryCardButton";

// How long a success message stays in the header.
export const statusLifetimeMs = 1500;

export const loadingText = "Loading…";
export const emptyHistoryText = "No screenshots yet. Press your capture shortcut to take one.";

// Eight-pixel squares of faint black behind each thumbnail, so transparent pixels read as such.
const checkerboard = {
    backgroundImage: "repeating-conic-gradient(#0000000d 0% 25%, transparent 0% 50%)",
    backgroundSize: "16px 16px",
};

// "1920 × 1080"
export function sizeText(item: Pick<HistoryItem, "width" | "height">): string {
    return `${item.width} \u00d7 ${item.height}`;
}

// The instant in the web view's own locale and time zone.
export function dateText(createdAt: string): string {
    return new Date(createdAt).toLocaleString();
}

interface Action {
    run: () => Promise<unknown>;
    status?: string;
    afterwards?: () => void;
}

export function HistoryView() {
    // null until the first answer: "Loading…" stays until then, even across failures.
    const [items, setItems] = useState<HistoryItem[] | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [status, setStatus] = useState<string | null>(null);
    const statusTimers = useRef(new Set<number>());

    // A successful answer leaves the error text alone: it belongs to the last action, not the list.
    const load = useCallback(() => {
        backend.listHistory().then(
            (list) => setItems(list),
            (failure) => setError(errorText(failure)),
        );
    }, []);

    useEffect(() => {
        load();
        // A capture saved while the window stayed open shows up when the user comes back to it.
        window.addEventListener("focus", load);
        return () => window.removeEventListener("focus", load);
    }, [load]);

    useEffect(() => {
        const timers = statusTimers.current;
        return () => {
            for (const timer of timers) window.clearTimeout(timer);
            timers.clear();
        };
    }, []);

    const perform = useCallback(async ({ run, status: shown, afterwards }: Action) => {
        setError(null);
        try {
            await run();
        } catch (failure) {
            setError(errorText(failure));
            return;
        }
        if (shown !== undefined) {
            setStatus(shown);
            // Each success has its own timer, and a timer clears whatever message is up when it
            // fires: a second copy soon after the first is cut short by the first one's timer.
            const timer = window.setTimeout(() => {
                statusTimers.current.delete(timer);
                setStatus(null);
            }, statusLifetimeMs);
            statusTimers.current.add(timer);
        }
        afterwards?.();
    }, []);

    return (
        <div className="flex h-full flex-col">
            <header className="flex items-center gap-3 border-b border-black/5 px-6 py-4 dark:border-white/10">
                <h1 className="flex-1 text-lg font-semibold">History</h1>
                {status !== null && <span className="text-sm text-green-600">{status}</span>}
                {error !== null && <span className="text-sm text-red-500">{error}</span>}
                <button type="button" className="btn" onClick={() => perform({ run: backend.openSaveFolder })}>
                    <FolderOpen size={15} aria-hidden="true" />
                    Open save folder
                </button>
            </header>
            <main className="min-h-0 flex-1 overflow-y-auto p-6">
                {items === null ? (
                    <p className="text-sm opacity-60">{loadingText}</p>
                ) : items.length === 0 ? (
                    <p className="mt-24 text-center text-sm opacity-60">{emptyHistoryText}</p>
                ) : (
                    <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-4">
                        {items.map((item) => (
                            <HistoryCard key={item.id} item={item} perform={perform} reload={load} />
                        ))}
                    </div>
                )}
            </main>
        </div>
    );
}

interface HistoryCardProps {
    item: HistoryItem;
    perform: (action: Action) => Promise<void>;
    reload: () => void;
}

function HistoryCard({ item, perform, reload }: HistoryCardProps) {
    const open = () => perform({ run: () => backend.openHistoryItem(item.id) });
    return (
        <article className="overflow-hidden rounded-xl bg-white shadow-sm ring-1 ring-black/5 dark:bg-white/5 dark:ring-white/10">
            <div className="aspect-[4/3] w-full" style={checkerboard} title="Double-click to open" onDoubleClick={open}>
                {/* An image the scheme no longer serves shows nothing until the next reload drops its card. */}
                <img
                    src={schemeUrl(`hist/${item.id}`)}
                    alt=""
                    loading="lazy"
                    className="h-full w-full object-contain"
                />
            </div>
            <div className="flex items-center gap-1 px-3 py-2 text-xs">
                <div className="min-w-0 flex-1">
                    <div className="truncate font-medium">{dateText(item.createdAt)}</div>
                    <div className="opacity-50">{sizeText(item)}</div>
                </div>
                <HistoryCardButton icon={ExternalLink} title="Open" onClick={open} />
                <HistoryCardButton
                    icon={Copy}
                    title="Copy"
                    onClick={() => perform({ run: () => backend.copyHistoryItem(item.id), status: "Copied" })}
                />
                <HistoryCardButton
                    icon={FolderOpen}
                    title={isMac ? "Reveal in Finder" : "Show in folder"}
                    onClick={() => perform({ run: () => backend.revealInFolder(item.id) })}
                />
                <HistoryCardButton
                    icon={Trash}
                    title="Delete file"
                    danger
                    onClick={() => perform({ run: () => backend.deleteHistoryItem(item.id), afterwards: reload })}
                />
            </div>
        </article>
    );
}
