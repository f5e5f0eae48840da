import { isMac } from "../bridge/platform";
import type { AfterCapture, Settings } from "../bridge/types";
import { paletteColors } from "../editor/annotation";
import {
    Choice,
    HotkeyField,
    SettingsNote,
    SettingsRow,
    SettingsSection,
    SwitchRow,
    useSettingsForm,
    type ChoiceOption,
    type HotkeyKey,
    type SettingsForm,
} from "../settings";

const hotkeyRows: readonly [label: string, key: HotkeyKey][] = [
    ["Capture area", "hotkeyArea"],
    ["Capture full screen", "hotkeyFullscreen"],
    ["Capture window", "hotkeyWindow"],
];

const hotkeyNote = isMac
    ? "⌘⇧3/4/5 are used by macOS. To reuse them, turn them off in System Settings → Keyboard → Keyboard Shortcuts → Screenshots."
    : "On Windows 11, PrintScreen opens Snipping Tool by default. To use it here, turn off Settings → Accessibility → Keyboard → “Use the Print screen key to open screen capture”.";

const fileNameTokens = "{YYYY} {MM} {DD} {HH} {mm} {ss}";

const formatChoices: readonly ChoiceOption<Settings["format"]>[] = [
    ["PNG", "png"],
    ["JPG", "jpg"],
];

const enterKeyChoices: readonly ChoiceOption<AfterCapture>[] = [
    ["Copy to clipboard", "copy"],
    ["Save to folder", "save"],
    ["Copy (default)", "none"],
];

const strokeChoices: readonly ChoiceOption<number>[] = [
    ["Small", 2],
    ["Medium", 4],
    ["Large", 8],
];

function ShortcutsSection({ form, settings }: { form: SettingsForm; settings: Settings }) {
    return (
        <SettingsSection title="Shortcuts">
            {hotkeyRows.map(([label, key]) => (
                <SettingsRow key={key} label={label}>
                    <HotkeyField
                        value={settings[key]}
                        recording={form.recording === key}
                        onToggle={() => form.setRecording(form.recording === key ? null : key)}
                        onStop={() => form.setRecording(null)}
                        onChange={(accelerator) => form.update(key, accelerator)}
                    />
                </SettingsRow>
            ))}
            {/* Where hotkeys cannot exist they are still stored, for a desktop where they can. */}
            <SettingsNote>{form.hotkeysUnavailable ?? hotkeyNote}</SettingsNote>
        </SettingsSection>
    );
}

function SavingSection({ form, settings }: { form: SettingsForm; settings: Settings }) {
    return (
        <SettingsSection title="Saving">
            <SettingsRow label="Save folder">
                <input
                    className="input min-w-0 flex-1"
                    aria-label="Save folder"
                    value={settings.saveFolder}
                    onChange={(event) => form.update("saveFolder", event.target.value)}
                />
                <button type="button" className="btn" onClick={form.chooseFolder}>
                    Choose…
                </button>
            </SettingsRow>
            <SettingsRow label="File name">
                <input
                    className="input min-w-0 flex-1"
                    aria-label="File name"
                    value={settings.fileNamePattern}
                    onChange={(event) => form.update("fileNamePattern", event.target.value)}
                />
            </SettingsRow>
            <SettingsNote>Tokens: {fileNameTokens}</SettingsNote>
            <SettingsRow label="Format">
                <Choice
                    label="Format"
                    value={settings.format}
                    choices={formatChoices}
                    onChange={(value) => form.update("format", value)}
                />
                {settings.format === "jpg" && (
                    <label className="flex min-w-0 flex-1 items-center gap-2 text-sm">
                        <span>Quality</span>
                        <input
                            type="range"
                            min={10}
                            max={100}
                            className="min-w-0 flex-1"
                            value={settings.jpgQuality}
                            onChange={(event) => form.update("jpgQuality", Number(event.target.value))}
                        />
                        <span className="w-8 text-right tabular-nums">{settings.jpgQuality}</span>
                    </label>
                )}
            </SettingsRow>
            <SettingsRow label="Enter key">
                <Choice
                    label="Enter key"
                    value={settings.afterCaptureDefault}
                    choices={enterKeyChoices}
                    onChange={(value) => form.update("afterCaptureDefault", value)}
                />
            </SettingsRow>
            <SwitchRow
                label="Keep a copy in History when copying"
                value={settings.autoSaveCopies}
                onChange={(value) => form.update("autoSaveCopies", value)}
            />
        </SettingsSection>
    );
}

function EditorSection({ form, settings }: { form: SettingsForm; settings: Settings }) {
    // A stroke stored by hand outside the presets still shows as what it is.
    const strokes = strokeChoices.some(([, value]) => value === settings.defaultStroke)
        ? strokeChoices
        : [...strokeChoices, [String(settings.defaultStroke), settings.defaultStroke] as const];
    const colour = settings.defaultColor.toUpperCase();
    return (
        <SettingsSection title="Editor">
            <SwitchRow
                label="Show selection size"
                value={settings.showSizeLabel}
                onChange={(value) => form.update("showSizeLabel", value)}
            />
            <SettingsRow label="Default stroke">
                <Choice
                    label="Default stroke"
                    value={settings.defaultStroke}
                    choices={strokes}
                    onChange={(value) => form.update("defaultStroke", value)}
                />
            </SettingsRow>
            <SettingsRow label="Default colour">
                {paletteColors.map((swatch) => (
                    <button
                        key={swatch}
                        type="button"
                        title={swatch}
                        aria-label={swatch}
                        aria-pressed={swatch === colour}
                        onClick={() => form.update("defaultColor", swatch)}
                        className={`h-6 w-6 rounded-full ${
                            swatch === colour
                                ? "ring-2 ring-neutral-900 ring-offset-2 ring-offset-white dark:ring-white dark:ring-offset-neutral-900"
                                : "ring-1 ring-black/15 dark:ring-white/20"
                        }`}
                        style={{ background: swatch }}
                    />
                ))}
            </SettingsRow>
        </SettingsSection>
    );
}

function SystemSection({ form, settings }: { form: SettingsForm; settings: Settings }) {
    return (
        <SettingsSection title="System">
            <SwitchRow
                label="Launch Glintra at login"
                value={settings.launchAtLogin}
                onChange={(value) => form.update("launchAtLogin", value)}
            />
        </SettingsSection>
    );
}

// The settings window: the whole record as one form, applied with Save.
export function SettingsView() {
    const form = useSettingsForm();
    const settings = form.edited;

    if (!settings) {
        // Before the first answer there is nothing to edit; after a failed one there never will be.
        return form.error === null ? (
            <div className="p-6 text-sm opacity-60">Loading…</div>
        ) : (
            <div className="p-6 text-sm text-red-600 dark:text-red-400">{form.error}</div>
        );
    }

    return (
        <div className="mx-auto flex h-full max-w-[42rem] flex-col">
            <header className="flex items-center gap-3 px-6 pt-6 pb-4">
                <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-xl bg-neutral-900 text-white">
                    ⚡
                </div>
                <div>
                    <h1 className="text-base font-semibold">Glintra settings</h1>
                    <p className="text-xs opacity-60">Changes apply when you click Save.</p>
                </div>
            </header>
            <main className="flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto px-6 pb-6">
                <ShortcutsSection form={form} settings={settings} />
                <SavingSection form={form} settings={settings} />
                <EditorSection form={form} settings={settings} />
                <SystemSection form={form} settings={settings} />
            </main>
            <footer className="flex items-center gap-2 border-t border-black/10 px-6 py-3 dark:border-white/10">
                <div className="min-w-0 flex-1 text-sm break-words" role="status">
                    {form.error !== null ? (
                        <span className="text-red-600 dark:text-red-400">{form.error}</span>
                    ) : (
                        form.status !== null && (
                            <span className="text-green-600 dark:text-green-400">{form.status}</span>
                        )
                    )}
                </div>
                <button type="button" className="btn" disabled={!form.dirty} onClick={form.revert}>
                    Revert
                </button>
                <button type="button" className="btn-primary" disabled={!form.dirty} onClick={form.save}>
                    Save
                </button>
            </footer>
        </div>
    );
}
