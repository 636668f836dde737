// page placeholder
