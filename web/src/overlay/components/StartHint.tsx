export interface StartHintProps {
    text: string;
}

// What to do first, on the primary monitor only; the pointer goes through it.
export function StartHint({ text }: StartHintProps) {
    return (
        <div className="glass pointer-events-none absolute top-10 left-1/2 -translate-x-1/2 rounded-full px-4 py-2 text-sm whitespace-nowrap text-white">
            {text}
        </div>
    );
}
