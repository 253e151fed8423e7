// The design document page's own script, kept as fixed text: it is inlined
// into every page, and the application's content-security policy admits it in
// the preview frame by its hash (src/platform/webview_host.cpp), so any change
// here must come with the new hash there (a test compares the two).
//
// It reveals tables, talks to an embedding window, filters the navigation and
// rebuilds the pictures through an allow-list copier. It holds no URL: the
// SVG namespace is put together when it runs.

export const docPageScript = `
(function () {
  "use strict";
  var svgNs = ["http:", "", "www.w3.org", "2000", "svg"].join("/");
  var inFrame = window.parent !== window;
  var sections = Object.create(null);
  Array.prototype.forEach.call(document.querySelectorAll("section.table-definition"), function (section) {
    var first = section.querySelector("[data-table]");
    if (first) sections[first.getAttribute("data-table")] = section;
  });
  function known(id) {
    return typeof id === "string" && Object.prototype.hasOwnProperty.call(sections, id);
  }
  function reveal(id) {
    if (known(id)) sections[id].scrollIntoView({ block: "start" });
  }

  document.addEventListener("click", function (event) {
    var target = event.target;
    if (!target || typeof target.closest !== "function") return;
    var holder = target.closest("[data-table]");
    if (holder && known(holder.getAttribute("data-table"))) {
      var id = holder.getAttribute("data-table");
      event.preventDefault();
      reveal(id);
      window.parent.postMessage({ type: "quarvel:select", table: id }, "*");
      return;
    }
    var link = target.closest("a[href]");
    if (!link) return;
    var href = link.getAttribute("href");
    if (href.charAt(0) !== "#") {
      if (inFrame) event.preventDefault();
      return;
    }
    event.preventDefault();
    var name;
    try {
      name = decodeURIComponent(href.slice(1));
    } catch (error) {
      return;
    }
    var element = document.getElementById(name);
    if (element) element.scrollIntoView({ block: "start" });
  });

  window.addEventListener("message", function (event) {
    if (event.source !== window.parent) return;
    var data = event.data;
    if (data && typeof data === "object" && data.type === "quarvel:reveal" && typeof data.table === "string") reveal(data.table);
  });

  var search = document.getElementById("search");
  if (search) {
    search.addEventListener("input", function () {
      var query = search.value.toLocaleLowerCase();
      Array.prototype.forEach.call(document.querySelectorAll("[data-search]"), function (item) {
        item.hidden = query !== "" && item.getAttribute("data-search").toLocaleLowerCase().indexOf(query) < 0;
      });
      Array.prototype.forEach.call(document.querySelectorAll("[data-nav-group]"), function (group) {
        var visible = query === "";
        Array.prototype.forEach.call(group.querySelectorAll("[data-search]"), function (item) {
          if (!item.hidden) visible = true;
        });
        group.hidden = !visible;
      });
    });
  }

  var tags = {};
  "svg g a rect circle ellipse line polyline polygon path text tspan title desc defs marker clipPath style".split(" ").forEach(function (t) {
    tags[t] = true;
  });
  var attributes = {};
  ("viewBox width height x y x1 y1 x2 y2 cx cy r rx ry d points transform fill fill-opacity stroke stroke-width " +
    "stroke-dasharray stroke-linecap stroke-linejoin opacity font-size font-family font-weight text-anchor " +
    "dominant-baseline dx dy marker-start marker-end markerWidth markerHeight refX refY orient markerUnits " +
    "clip-path id class style data-table").split(" ").forEach(function (a) {
    attributes[a] = true;
  });
  var unsafeValue = /[\\\\@<>]|https?:|javascript:|data:|url\\(\\s*[^#\\s]/i;
  var unsafeStyle = /[\\\\@<>]|url\\s*\\(/i;

  function copy(node, picture) {
    if (node.nodeType === 3) return document.createTextNode(node.data);
    if (node.nodeType !== 1 || node.namespaceURI !== svgNs || tags[node.localName] !== true) return null;
    var element = document.createElementNS(svgNs, node.localName);
    if (node.localName === "style") {
      var css = node.textContent || "";
      if (unsafeStyle.test(css)) return null;
      element.textContent = css;
      return element;
    }
    Array.prototype.forEach.call(node.attributes, function (attr) {
      if (attr.namespaceURI !== null || attributes[attr.name] !== true) return;
      var value = attr.value;
      if (attr.name !== "data-table") {
        if (unsafeValue.test(value)) return;
        value = attr.name === "id" ? "er-" + picture + "-" + value : value.replace(/url\\(\\s*#/gi, "url(#er-" + picture + "-");
      }
      element.setAttribute(attr.name, value);
    });
    Array.prototype.forEach.call(node.childNodes, function (child) {
      var copied = copy(child, picture);
      if (copied) element.appendChild(copied);
    });
    if (node.localName === "g" && !element.hasAttribute("data-table")) {
      var label = null;
      for (var child = element.firstElementChild; child; child = child.nextElementSibling) {
        if (child.localName === "text") {
          label = child;
          break;
        }
      }
      if (label && known(label.textContent)) element.setAttribute("data-table", label.textContent);
    }
    return element;
  }

  var picture = 0;
  Array.prototype.forEach.call(document.querySelectorAll("[data-svg]"), function (holder) {
    picture += 1;
    var text = holder.getAttribute("data-svg");
    holder.removeAttribute("data-svg");
    var parsed;
    try {
      parsed = new DOMParser().parseFromString(decodeURIComponent(text), "image/svg+xml");
    } catch (error) {
      return;
    }
    var root = parsed.documentElement;
    if (!root || root.localName !== "svg" || root.namespaceURI !== svgNs || parsed.getElementsByTagName("parsererror").length) return;
    var copied = copy(root, picture);
    if (copied) holder.appendChild(copied);
  });
})();
`;
