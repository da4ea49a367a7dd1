// Values that run script code when native code reads them.
let n = 0;
exports.name = { toString() { n++; return 'named' + n; }, valueOf() { return n * 2; } };
exports.value = new Proxy({}, { get: (t, k) => (k === Symbol.toPrimitive ? undefined : () => k) });
exports.list = new Proxy([1, 2, 3], { get: (t, k) => (k === 'length' ? 3 : { toString: () => String(k) }) });
Object.defineProperty(exports, 'run', { get() { return function (x) { return [x, /^(a|b)+$/.test('abab')]; }; } });
exports.long = []; exports.long.length = 2000000;
