// Bodies that test cutting the sanitiser's work apart: hostile markup, odd nesting, a newsletter.
const CASES = [
  '<p>keep</p><script>x()</script><style>p{}</style><iframe src="x"></iframe>',
  '<div onclick="x()"><a href=" JaVaScRiPt:alert(1)">x</a><a href="https://e.com" target="_self">l</a></div>',
  '<table background="https://h/bg.png"><tr><td><img src="http://h/a.png" srcset="a.png 1x, https://h/b.png 2x">' +
    '<div style="background-image:\\75 rl(https://h/a.png)">x</div></td></tr></table>',
  '\n  \t<div><form action="x"><p>in a form</p><input value="v"><div><b>deep</b></div></form></div>',
  '<div><o:p>office</o:p><center><font color="red">old</font></center><custom-el x="1"><i>c</i></custom-el></div>',
  '<div><svg><image href="https://h/a.png"/><a xlink:href="javascript:alert(1)"><text>x</text></a>' +
    '<foreignObject><p>html in svg</p></foreignObject></svg><math><mi>x</mi><mtext><b>t</b></mtext></math></div>',
  '<div><!-- a <b> comment --><noscript><p>ns</p></noscript><template><img src="https://h/t.png"></template><p>after</p></div>',
  '<div>text &lt;b&gt; only<!--c--></div><div><p>x</p>&lt;i&gt;<!--<img>--></div>',
  '<div><div><div><div><div><p style="color:#fff;background:url(//h/x.png)">nested</p></div></div></div></div></div>',
  '<div><textarea><p>raw</p></textarea><select><option>o</option></select><title>t</title></div>',
  '<div><marquee>m</marquee><video poster="https://h/p.png"><source src="https://h/v.mp4"></video><details><summary>s</summary>d</details></div>',
];
const newsletter = Array.from(
  { length: 60 },
  (_, i) =>
    `<tr><td style="background-color:#1f2937;color:#fff"><h2>Story ${i}</h2></td></tr>` +
    `<tr><td><img src="https://img.example.com/${i}.jpg" onerror="x()"><p>words ${i}</p>` +
    `<a href="https://e.com/${i}">more</a>${i % 7 === 0 ? '<form><p>f</p></form>' : ''}</td></tr>`,
).join('');
export const SLICING_CASES = [...CASES, CASES.join(''), `<table><tbody>${newsletter}</tbody></table><p>end</p>`];
