// Conversions that never end and a regular expression that backtracks for
// ever: each stops at the time limit.
exports.name = { toString() { for (;;) {} } };
exports.value = { valueOf() { while (true) {} } };
exports.list = Object.defineProperty([0], 0, { get() { for (;;) {} } });
exports.run = () => /^(a+)+$/.test('a'.repeat(64) + '!');
