// The settings window's pieces: the hotkey recorder, the form's rows and cards, and its state.
export { acceleratorFromEvent, formatAccelerator } from "./accelerator";
export type { KeyPress } from "./accelerator";
export { HotkeyField } from "./HotkeyField";
export type { HotkeyFieldProps } from "./HotkeyField";
export { Choice, SettingsNote, SettingsRow, SettingsSection, SwitchRow } from "./layout";
export type { ChoiceOption, ChoiceProps, SwitchRowProps } from "./layout";
export { savedStatus, statusMilliseconds, useSettingsForm } from "./useSettingsForm";
export type { HotkeyKey, SettingsForm } from "./useSettingsForm";
