export interface ErrorBannerProps {
    text: string;
    onDismiss: () => void;
}

// The last failure, at the bottom of the overlay. A press on it hides it and goes no further, so it
// never starts a selection.
export function ErrorBanner({ text, onDismiss }: ErrorBannerProps) {
    return (
        <div
            role="alert"
            className="absolute bottom-8 left-1/2 max-w-[80%] -translate-x-1/2 rounded-lg bg-red-600 px-4 py-2 text-sm text-white shadow-lg"
            onPointerDown={(event) => {
                event.stopPropagation();
                onDismiss();
            }}
        >
            {text}
        </div>
    );
}
