// The phone checklist page as one HTML document with the __TENT__, __COUNT__ and __ROWS__ slots.
#pragma once

// The script only ever sets textContent, so a bib read back from data-bib stays text.
inline constexpr char16_t WEB_PAGE_TEMPLATE[] = uR"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, maximum-scale=1">
<title>Vantorel - __TENT__</title>
<style>
:root{--fg:#1a2230;--mut:#5b6b82;--acc:#0a7d3c;--line:#d7dee8;--bg:#f6f8fb}
*{box-sizing:border-box;-webkit-tap-highlight-color:transparent}
body{margin:0;font-family:-apple-system,Segoe UI,Roboto,Arial,sans-serif;background:var(--bg);color:var(--fg);padding:14px 12px 40px}
h1{font-size:22px;margin:0 0 2px}
.sub{color:var(--mut);font-size:15px;margin:0 0 14px}
.bar{display:flex;align-items:center;gap:12px;margin-bottom:10px}
.refresh{font-size:17px;font-weight:700;padding:12px 18px;border:0;border-radius:10px;background:var(--acc);color:#fff}
.count{color:var(--mut);font-size:15px}
#runners{list-style:none;margin:0;padding:0}
#runners li{border-bottom:1px solid var(--line)}
#runners li.empty{color:var(--mut);padding:18px 4px}
#runners label{display:flex;align-items:center;gap:14px;padding:14px 6px;cursor:pointer}
#runners input[type=checkbox]{width:30px;height:30px;flex-shrink:0;accent-color:var(--acc)}
.bib{font-weight:800;font-size:20px;min-width:70px}
.name{font-size:18px;flex:1}
.age{color:var(--mut);font-size:16px}
.needout{position:sticky;bottom:0;margin-top:16px;padding:14px;background:#fff;border:2px solid var(--acc);border-radius:12px;font-size:17px;font-weight:700;box-shadow:0 -2px 10px rgba(0,0,0,.06)}
</style>
</head>
<body>
<h1>__TENT__</h1>
<p class="sub">Check everyone you can see. Anyone left <b>unchecked</b> needs check-out.</p>
<div class="bar"><button class="refresh" type="button" onclick="location.reload()">&#8635; Refresh</button><span class="count">In list: __COUNT__</span></div>
<ul id="runners">
__ROWS__
</ul>
<div id="needout" class="needout"></div>
<script>
function update() {
  var boxes = document.querySelectorAll('#runners input[type=checkbox]');
  var box = document.getElementById('needout');
  var left = [];
  for (var i = 0; i < boxes.length; i++) {
    if (!boxes[i].checked) left.push(boxes[i].getAttribute('data-bib'));
  }
  if (boxes.length === 0) { box.style.display = 'none'; return; }
  box.style.display = '';
  if (left.length === boxes.length) {
    box.textContent = 'Check who is present - unchecked runners get listed here for check-out.';
  } else {
    box.textContent = 'Needs check-out (' + left.length + '): ' + left.join(', ');
  }
}
document.addEventListener('change', update);
update();
</script>
</body>
</html>
)HTML";
