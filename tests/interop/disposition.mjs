// The file name a browser takes from each Content-Disposition header, by the npm package
// content-disposition, for the download tests.
//
//   node disposition.mjs <node_modules>   < JSON list of headers
//     prints a JSON list: the name of each header, or null when it names none.
// A name taken from a plain filename parameter is percent-decoded when it decodes, as the
// card hubs' names need; one from filename* is already decoded.
import path from 'node:path';
import { createRequire } from 'node:module';

const [modulesDir] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modulesDir), '..', 'resolver.cjs'));
const { parse } = require('content-disposition');

function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (c) => { input += c; });
process.stdin.on('end', () => {
  const names = JSON.parse(input).map((header) => {
    const name = parse(header).parameters.filename;
    if (name === undefined) return null;
    const plain = parse(header, { extended: false }).parameters.filename;
    return name === plain ? decoded(name) : name;
  });
  process.stdout.write(JSON.stringify(names));
});
