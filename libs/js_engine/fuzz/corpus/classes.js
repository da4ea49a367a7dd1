const b = new zyk.Box(1, 2);
b.value = 40;
exports.name = b.label + ':' + b.get();
const c = zyk.Box(3);
const g = Object.getOwnPropertyDescriptor(zyk.Box.prototype, 'value').get;
exports.other = g.call(c) + g.call({});
try { b.fail('stop'); } catch (e) { exports.error = e.message; }
exports.plain = zyk.Plain.kind(null);
