# The product's own manual model, written by tools/manual_model from the Vesk58 control table.
vesk_embed_text(vesk_engine vesk::engine::embedded_manual_model_text
                ${CMAKE_CURRENT_LIST_DIR}/data/vesk58_manual_model.json)
