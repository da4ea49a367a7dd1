// Runs before the first script of every legacy effect, in the same
// evaluation, so what it declares is global for the effect's script.
// It must end with a line break: the effect's first line follows directly.

var ftk = ftk || {};

// The number of elements of an array-like value, 0 for anything else.
ftk.count = function (list) {
    return list && typeof list.length === 'number' ? list.length : 0;
};
