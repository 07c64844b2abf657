-- Makes the manual page of README.md and the frame doc/qel-installer.1.md, read one after the
-- other: keeps the frame's sections and the README sections a manual page has, in that order, one
-- heading level up, and writes the section headings in capitals as manual pages do.
local wanted = {
  ["NAME"] = true,
  ["SYNOPSIS"] = true,
  ["DESCRIPTION"] = true,
  ["Running"] = true,
  ["Deployment file"] = true,
  ["Variables"] = true,
  ["Security notes"] = true,
  ["Files"] = true,
  ["Environment"] = true,
  ["Examples"] = true,
}

function Pandoc(document)
  local kept = {}
  local keeping = false
  for _, block in ipairs(document.blocks) do
    if block.t == "Header" and block.level <= 2 then
      keeping = block.level == 2 and wanted[pandoc.utils.stringify(block)] == true
    end
    if keeping then
      if block.t == "Header" then
        block.level = block.level - 1
        if block.level == 1 then
          block.content = { pandoc.Str(string.upper(pandoc.utils.stringify(block))) }
        end
      end
      table.insert(kept, block)
    end
  end
  return pandoc.Pandoc(kept, document.meta)
end
