let a = [];
try { for (;;) a.push(new Array(4097).fill(0.5).label); } catch (e) {}
(function r() { r(); })();
