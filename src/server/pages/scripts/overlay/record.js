// The plays on the stage by id, and the timers each play owns (cleared when it finishes).

export var plays = new Map();

export function later(play, ms, fn) {
  var id = setTimeout(function () {
    var i = play.timers.indexOf(id);
    if (i >= 0) play.timers.splice(i, 1);
    fn();
  }, Math.max(0, ms));
  play.timers.push(id);
  return id;
}
