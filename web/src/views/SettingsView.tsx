// Placeholder until the view is built: shows its own name so routing can be seen at a glance.
export function SettingsView() {
    return <div data-view="SettingsView">SettingsView</div>;
}
