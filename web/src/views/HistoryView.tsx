// Placeholder until the view is built: shows its own name so routing can be seen at a glance.
export function HistoryView() {
    return <div data-view="HistoryView">HistoryView</div>;
}
