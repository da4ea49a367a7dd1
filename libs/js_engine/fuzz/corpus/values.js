exports.name = zyk.text('a\0b') + zyk.number('12') + zyk.number(-0) + zyk.number(2 ** 40);
exports.list = zyk.flatten([1, , 'x', {y: 2}, [3], null, true, 2.5, Symbol('s'), 10n]);
exports.echo = zyk.echo(undefined, NaN, -Infinity, 'z');
exports.same = zyk.same(exports, exports) && !zyk.same('x', 'x');
