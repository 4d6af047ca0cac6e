// Opens every piece file named in the manifest with web-ifc and looks up the instances that
// the piece owns: each must be there, with its type. Usage:
//   node check.cjs <path of the web-ifc package> <manifest.json>
'use strict';
const fs = require('fs');
const WebIFC = require(process.argv[2]);

async function main() {
  const manifest = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
  const api = new WebIFC.IfcAPI();
  await api.Init();
  let failures = 0, files = 0, found = 0;
  const fail = (msg) => { failures++; console.error('FAIL ' + msg); };
  for (const model of manifest) {
    for (const piece of model.pieces) {
      files++;
      const bytes = fs.readFileSync(piece.file);
      const id = api.OpenModel(new Uint8Array(bytes));
      if (id < 0) { fail(`${piece.file}: web-ifc cannot open it`); continue; }
      const lines = api.GetAllLines(id).size();
      const expected = (bytes.toString('latin1').match(/^#\d+ *=/gm) || []).length;
      if (lines !== expected) fail(`${piece.file}: web-ifc read ${lines} instances of ${expected}`);
      const wanted = piece.owned.slice();
      if (piece.root.owned && !wanted.some((o) => o.id === piece.root.id)) wanted.push(piece.root);
      for (const o of wanted) {
        const type = api.GetLineType(id, o.id);
        const name = type ? String(api.GetNameFromTypeCode(type)).toUpperCase() : '';
        if (name !== o.type) {
          fail(`${piece.file}: #${o.id} ${o.type} not found (web-ifc: '${name}')`);
          continue;
        }
        const line = api.GetLine(id, o.id);
        if (!line || line.expressID !== o.id) fail(`${piece.file}: #${o.id} cannot be read`);
        else found++;
      }
      api.CloseModel(id);
    }
  }
  console.log(`web-ifc: ${files} piece files opened, ${found} owned instances found, ` +
              `${failures} failures`);
  process.exit(failures === 0 && files > 0 ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(1); });
