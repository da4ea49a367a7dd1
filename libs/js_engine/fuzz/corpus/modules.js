const h = require('helper');
exports.sum = h.add(1, 2);
exports.box = new h.box(5).get();
try { require('../etc/passwd'); } catch (e) { exports.refused = e.message; }
try { require(); } catch (e) { exports.missing = e.message; }
try { require('helper.json'); } catch (e) { exports.json = e.message; }
// a closing comment without a line break
