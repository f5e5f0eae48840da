export interface StartHintProps {
    text: string;
}

// What to do first, on the primary monitor only; the pointer goes through it. Centred by its margins,
// not by a transform, under which the glass would not line up with the screen (see WheelHintBubble).
export function StartHint({ text }: StartHintProps) {
    return (
        <div className="glass pointer-events-none absolute inset-x-0 top-10 mx-auto w-fit rounded-full px-4 py-2 text-sm whitespace-nowrap text-white">
            {text}
        </div>
    );
}
