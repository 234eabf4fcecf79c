// Placeholder: written with the simulation work.
