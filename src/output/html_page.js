"use strict";
// The page works without this script; it sorts the targets' table by a click on a heading and
// draws a target's steps when its entry is opened, from the data the page carries.
(function () {
  const table = document.getElementById("targets");
  if (table) {
    const headings = table.tHead.rows[0].cells;
    for (let column = 0; column < headings.length; column++) {
      headings[column].addEventListener("click", function () {
        sortBy(table, column, headings[column]);
      });
    }
  }

  function sortBy(table, column, heading) {
    const ascending = heading.getAttribute("aria-sort") !== "ascending";
    for (const other of table.tHead.rows[0].cells) other.removeAttribute("aria-sort");
    heading.setAttribute("aria-sort", ascending ? "ascending" : "descending");
    const numeric = heading.dataset.kind === "number";
    const body = table.tBodies[0];
    const rows = Array.from(body.rows);
    const key = function (row) {
      const cell = row.cells[column];
      return numeric ? Number(cell.dataset.value) : cell.textContent;
    };
    const keys = new Map(rows.map(function (row) { return [row, key(row)]; }));
    rows.sort(function (a, b) {
      const x = keys.get(a);
      const y = keys.get(b);
      const order = numeric ? x - y : x.localeCompare(y, undefined, { numeric: true });
      return ascending ? order : -order;
    });
    body.append(...rows);
  }

  const dataElement = document.getElementById("step-data");
  if (!dataElement) return;
  const data = JSON.parse(dataElement.textContent);

  function cell(row, text, className) {
    const element = row.insertCell();
    element.textContent = text;
    if (className) element.className = className;
    return element;
  }

  function folded(parent, title, lines) {
    const details = document.createElement("details");
    const summary = document.createElement("summary");
    summary.textContent = title + " (" + lines.length + " lines)";
    const pre = document.createElement("pre");
    pre.textContent = lines.join("\n");
    details.append(summary, pre);
    parent.append(details);
  }

  function drawSteps(details) {
    const steps = data.targets[Number(details.dataset.index)];
    const table = document.createElement("table");
    table.className = "steps";
    const head = table.createTHead().insertRow();
    for (const title of ["component", "step", "verdict", "start (s)", "duration (s)", "details"]) {
      const th = document.createElement("th");
      th.textContent = title;
      head.append(th);
    }
    const body = table.createTBody();
    for (const step of steps) {
      const row = body.insertRow();
      cell(row, data.components[step[0]]);
      cell(row, data.steps[step[1]]);
      cell(row, step[2]);
      cell(row, (step[3] / 1000).toFixed(1), "number");
      cell(row, (step[4] / 1000).toFixed(1), "number");
      const more = row.insertCell();
      if (step[5]) {
        const error = document.createElement("pre");
        error.textContent = step[5];
        more.append(error);
      }
      if (step[6].length) folded(more, "diff", step[6]);
      if (step[7].length) folded(more, "output", step[7]);
    }
    details.append(table);
  }

  for (const details of document.querySelectorAll("details.target")) {
    details.addEventListener("toggle", function () {
      if (details.open && !details.dataset.drawn) {
        details.dataset.drawn = "1";
        drawSteps(details);
      }
    });
  }
})();
