// Reads and writes character cards with the card libraries other applications use, so the
// tests can check that our cards are understood elsewhere and theirs here.
//
//   node cards.mjs <node_modules> read <card.json|card.png> [<keyword>]
//     prints {container, keyword, card, ccardlib: {version, v2, v3}, cardUtils: {ok, card, error}};
//     a PNG's card comes from the chunk a reader prefers, or from the named chunk
//   node cards.mjs <node_modules> write <data.json> <out dir> [<picture.png>]
//     builds cards from the card `data` in data.json, writes them to <out dir> and prints
//     {name: file} of what it wrote (PNG cards only when a picture is given)
//
// Neither library handles PNG, so the PNG carriage is done here the way card readers do
// it: every chunk CRC is checked, "ccv3" is preferred and "chara" is the fallback.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const [modulesDir, command, ...args] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modulesDir), '..', 'resolver.cjs'));
const { CCardLib } = require('@risuai/ccardlib');
const Cards = require('character-card-utils');

const CRC_TABLE = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        t[n] = c >>> 0;
    }
    return t;
})();

function crc32(buf) {
    let c = 0xffffffff;
    for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function pngChunks(png) {
    if (png.length < 8 || !png.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG signature');
    const chunks = [];
    let at = 8;
    while (at < png.length) {
        if (at + 12 > png.length) throw new Error(`truncated chunk at ${at}`);
        const length = png.readUInt32BE(at);
        const end = at + 12 + length;
        if (end > png.length) throw new Error(`chunk at ${at} runs past the end`);
        const type = png.toString('latin1', at + 4, at + 8);
        const data = png.subarray(at + 8, at + 8 + length);
        const stored = png.readUInt32BE(at + 8 + length);
        if (crc32(png.subarray(at + 4, at + 8 + length)) !== stored) throw new Error(`bad CRC in ${type} chunk at ${at}`);
        chunks.push({ type, data });
        at = end;
    }
    if (!chunks.length || chunks[chunks.length - 1].type !== 'IEND') throw new Error('IEND is not the last chunk');
    return chunks;
}

function textChunk(keyword, text) {
    const data = Buffer.concat([Buffer.from(keyword, 'latin1'), Buffer.from([0]), Buffer.from(text, 'latin1')]);
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write('tEXt', 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
}

function cardFromPng(png, only) {
    const texts = {};
    for (const c of pngChunks(png)) {
        if (c.type !== 'tEXt') continue;
        const zero = c.data.indexOf(0);
        if (zero < 0) continue;
        const keyword = c.data.toString('latin1', 0, zero);
        if (!(keyword in texts)) texts[keyword] = c.data.toString('latin1', zero + 1);
    }
    for (const keyword of only ? [only] : ['ccv3', 'chara']) {
        if (keyword in texts) {
            const json = new TextDecoder('utf-8', { fatal: true }).decode(Buffer.from(texts[keyword], 'base64'));
            return { keyword, card: JSON.parse(json) };
        }
    }
    throw new Error('no card chunk');
}

function embed(png, cards) {
    const parts = [SIGNATURE];
    for (const c of pngChunks(png)) {
        if (c.type === 'IEND') {
            for (const [keyword, card] of cards) {
                parts.push(textChunk(keyword, Buffer.from(JSON.stringify(card), 'utf8').toString('base64')));
            }
        }
        const head = Buffer.alloc(8);
        head.writeUInt32BE(c.data.length, 0);
        head.write(c.type, 4, 'latin1');
        const crc = Buffer.alloc(4);
        crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), c.data])), 0);
        parts.push(head, c.data, crc);
    }
    return Buffer.concat(parts);
}

function read(file, only) {
    const bytes = fs.readFileSync(file);
    let out;
    if (file.toLowerCase().endsWith('.png')) {
        const { keyword, card } = cardFromPng(bytes, only);
        out = { container: 'png', keyword, card };
    } else {
        out = { container: 'json', keyword: null, card: JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes)) };
    }
    const version = CCardLib.character.check(structuredClone(out.card));
    out.ccardlib = { version, v2: null, v3: null };
    if (version !== 'unknown') {
        out.ccardlib.v2 = CCardLib.character.convert(structuredClone(out.card), { to: 'v2' });
        out.ccardlib.v3 = CCardLib.character.convert(structuredClone(out.card), { to: 'v3' });
    }
    const parsed = Cards.safeParseToV2(out.card);
    out.cardUtils = parsed.success ? { ok: true, card: parsed.data, error: null }
                                   : { ok: false, card: null, error: parsed.error.message };
    return out;
}

function write(dataFile, outDir, picture) {
    const data = JSON.parse(fs.readFileSync(dataFile, 'utf8'));
    const v2 = Cards.backfillV2(Cards.v2.parse({ spec: 'chara_card_v2', spec_version: '2.0', data }));
    const v3 = CCardLib.character.convert(structuredClone(v2), { from: 'v2', to: 'v3' });
    const v1 = CCardLib.character.convert(structuredClone(v2), { from: 'v2', to: 'v1' });
    const v3AsV2 = CCardLib.character.convert(structuredClone(v3), { from: 'v3', to: 'v2' });
    const files = {
        'cardutils_v2.json': JSON.stringify(v2),
        'ccardlib_v3.json': JSON.stringify(v3),
        'ccardlib_v1.json': JSON.stringify(v1),
    };
    if (picture) {
        const png = fs.readFileSync(picture);
        files['cardutils_v2.png'] = embed(png, [['chara', v2]]);
        // As card writers of version 3 do: the new card, and a version 2 copy for older readers.
        files['ccardlib_v3.png'] = embed(png, [['chara', v3AsV2], ['ccv3', v3]]);
    }
    const written = {};
    for (const [name, content] of Object.entries(files)) {
        const target = path.join(outDir, name);
        fs.writeFileSync(target, content);
        written[name] = target;
    }
    return written;
}

try {
    let result;
    if (command === 'read' && (args.length === 1 || args.length === 2)) result = read(args[0], args[1]);
    else if (command === 'write' && (args.length === 2 || args.length === 3)) result = write(...args);
    else throw new Error('usage: cards.mjs <node_modules> read <file> [<keyword>] | write <data.json> <out dir> [<picture.png>]');
    process.stdout.write(JSON.stringify(result));
} catch (e) {
    process.stderr.write(`cards.mjs: ${e.stack || e}\n`);
    process.exit(1);
}
