var count = 0;
function onUpdate(exports) { count++; return zyk.call((a, b) => a * b, 6, 7); }
exports.made = zyk.make().get();
try { zyk.make('Nothing'); } catch (e) { exports.unknown = e.message; }
exports.run = zyk.run('1 +');
exports.cycle = { self: null }; exports.cycle.self = exports.cycle;
const keep = new zyk.Box(9); keep.ring = { keep };
