// An effect written for the legacy script interface: the badge appears on
// the left entity at once; on the third frame its picture changes and a
// second badge appears on the right; on the fifth the left one goes.

var api = new zyk.PolykaApi();
var frames = 0;

api.polykaMsg("spawn", 0, 0, "badge");

function onUpdate() {
    frames += 1;
    if (frames === 3) {
        api.polykaMsg("tex", 0, 1, "second");
        api.polykaMsg("spawn", 1, 0, "badge");
    } else if (frames === 5) {
        api.polykaMsg("del", 0, 0, "");
    }
}
