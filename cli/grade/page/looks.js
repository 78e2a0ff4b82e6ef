// ---- Looks at hand ----
// The installed looks (the bundled ones, the user's, --looks) as thumbnails of this picture or
// frame, drawn through the plug-in on the server. Click or Enter opens a look as the chain;
// Shift+click, Shift+Enter or the second button adds its stages after the chain's. Each is one
// step to undo.
const looksDialog = document.createElement("dialog");
looksDialog.className = "tool";
looksDialog.id = "looks-dialog";
looksDialog.setAttribute("aria-labelledby", "looks-title");
looksDialog.innerHTML = `
  <h3 id="looks-title">Looks</h3>
  <p>Click or Enter: open as the chain. Shift+click, Shift+Enter or right click: add after the chain's stages.</p>
  <div id="looks-grid" class="looks-grid" role="list"></div>
  <div id="looks-error" class="match-error" role="alert"></div>
  <div class="row"><button id="looks-lut" type="button">Open LUT&hellip;</button>
    <button id="looks-close" type="button">Close</button></div>`;
document.body.append(looksDialog);

async function useLook(name, append) {
  $("looks-error").textContent = "";
  const before = grade.state.version;
  await act("POST", "/api/look", { name, append });
  if (grade.state.version === before) {
    // act() said why in the page's error line; said here too, where the user looks.
    $("looks-error").textContent = $("error").textContent;
    return;
  }
  looksDialog.close();
}

let looksPicture = -1;
async function showLooks() {
  $("looks-error").textContent = "";
  try {
    const looks = await (await call("GET", "/api/looks")).json();
    const grid = $("looks-grid");
    const old = [...grid.querySelectorAll("img")].map((img) => img.src);
    grid.replaceChildren(...looks.map((look) => {
      const button = document.createElement("button");
      button.type = "button";
      button.setAttribute("role", "listitem");
      button.dataset.look = look.name;
      const img = document.createElement("img");
      img.alt = look.name;
      const caption = document.createElement("span");
      caption.textContent = look.name;
      button.title = look.error ? look.error : `${look.stages.join(", ")} (${look.folder})`;
      button.disabled = !!look.error;
      button.append(img, caption);
      button.addEventListener("click", (e) => useLook(look.name, e.shiftKey));
      button.addEventListener("keydown", (e) => {
        if (e.key === "Enter" && e.shiftKey) { e.preventDefault(); useLook(look.name, true); }
      });
      button.addEventListener("contextmenu", (e) => { e.preventDefault(); useLook(look.name, true); });
      return button;
    }));
    old.forEach((src) => src.startsWith("blob:") && URL.revokeObjectURL(src));
    if (!looks.length) $("looks-error").textContent = "no looks installed";
    // The thumbnails, one after another: each is a few milliseconds on the server.
    for (const look of looks.filter((l) => !l.error)) {
      const response = await call("GET", "/api/look.png?name=" + encodeURIComponent(look.name));
      looksPicture = Number(response.headers.get("X-Tonalith-Version"));
      const img = grid.querySelector(`button[data-look="${CSS.escape(look.name)}"] img`);
      img.src = URL.createObjectURL(await response.blob());
      await img.decode().catch(() => {});
    }
    grid.dataset.ready = "1";
  } catch (e) { $("looks-error").textContent = e.message; }
}
grade.looksPicture = () => looksPicture;

$("looks-open").addEventListener("click", () => {
  $("looks-grid").dataset.ready = "";
  looksDialog.showModal();
  showLooks();
});
$("looks-close").addEventListener("click", () => looksDialog.close());
$("looks-lut").addEventListener("click", () => {
  looksDialog.close();
  grade.openMatch("lut");
});
// ---- end of Looks at hand ----
