import type { ReactNode } from "react";

// A card of related rows under a small upper-case title.
export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
    return (
        <section className="rounded-2xl bg-white p-5 ring-1 ring-black/5 dark:bg-white/5 dark:ring-white/10">
            <h2 className="mb-4 text-xs font-semibold tracking-wide uppercase opacity-50">{title}</h2>
            <div className="flex flex-col gap-4">{children}</div>
        </section>
    );
}

// A label in a fixed column, so that the controls of every row in a card line up.
export function SettingsRow({ label, children }: { label: string; children: ReactNode }) {
    return (
        <div className="flex items-center gap-4">
            <div className="w-36 shrink-0 text-sm">{label}</div>
            <div className="flex min-w-0 flex-1 items-center gap-2">{children}</div>
        </div>
    );
}

// A hint under the rows it explains, set in the control column.
export function SettingsNote({ children }: { children: ReactNode }) {
    return <p className="pl-40 text-xs leading-relaxed opacity-60">{children}</p>;
}

export interface SwitchRowProps {
    label: string;
    value: boolean;
    onChange: (value: boolean) => void;
}

// The whole row is the label of the switch, so a click on the text toggles it as well.
export function SwitchRow({ label, value, onChange }: SwitchRowProps) {
    return (
        <label className="flex cursor-pointer items-center justify-between gap-4">
            <span className="text-sm">{label}</span>
            <button
                type="button"
                role="switch"
                aria-checked={value}
                onClick={() => onChange(!value)}
                className={`relative h-6 w-10 shrink-0 rounded-full transition-colors ${
                    value ? "bg-neutral-900 dark:bg-neutral-500" : "bg-black/15 dark:bg-white/15"
                }`}
            >
                <span
                    className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-[left] ${
                        value ? "left-[18px]" : "left-0.5"
                    }`}
                />
            </button>
        </label>
    );
}

export type ChoiceOption<T extends string | number> = readonly [label: string, value: T];

export interface ChoiceProps<T extends string | number> {
    label: string;
    value: T;
    choices: readonly ChoiceOption<T>[];
    onChange: (value: T) => void;
}

// A drop-down of fixed values. The value goes back out as the choice's own value, so a number stays
// a number although the element itself only holds text.
export function Choice<T extends string | number>({ label, value, choices, onChange }: ChoiceProps<T>) {
    return (
        <select
            className="input"
            aria-label={label}
            value={String(value)}
            onChange={(event) => {
                const chosen = choices.find(([, option]) => String(option) === event.target.value);
                if (chosen) onChange(chosen[1]);
            }}
        >
            {choices.map(([text, option]) => (
                <option key={String(option)} value={String(option)}>
                    {text}
                </option>
            ))}
        </select>
    );
}
