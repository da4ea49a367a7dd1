let a = [];
try { for (;;) a.push(new Array(4096).fill(0.5)); } catch (e) {}
(function r() { r(); })();
