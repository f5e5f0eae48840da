// Quotes, backslashes, trigraph look-alikes, tabs and text beyond ASCII: all must come back unchanged.
const quoted = "say \"hi\"\t\\ back\\slash ??= ??/ ??' \0 1234567";
const label = 'Écran · 画面 · 🖼';
const again = [quoted, label].join("\n");
for (let i = 0; i < 40; i++) {
    document.body.dataset["k" + i] = again.slice(i % again.length);
}
